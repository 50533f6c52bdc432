// Parsing and judging driver rules.

#include "DriverRules.h"

#include "SystemCheckEngine.h"

#include <cstdio>
#include <cstring>

namespace DriverCheck {

namespace {

// A rule line as views into the line.
struct RuleView {
    int os = 0;
    int video = 0;
    int field = 0;
    int op = 0;
    int result = 0;
    std::string_view vendor;
    std::string_view low;
    std::string_view high;
    std::string_view url;
};

bool parseRule(std::string_view line, RuleView* rule) {
    std::string_view parts[3];
    int partCount = 0;
    ForEachPiece(line, '|', [&](std::string_view piece) {
        if (partCount < 3)
            parts[partCount] = piece;
        ++partCount;
    });
    if (partCount != 3)
        return false;
    std::string_view words[5];
    int wordCount = 0;
    ForEachPiece(parts[0], ':', [&](std::string_view piece) {
        if (wordCount < 5)
            words[wordCount] = piece;
        ++wordCount;
    });
    if (wordCount != 5)
        return false;
    rule->os = ParseOs(words[0]);
    rule->video = words[1] == "VIDEO" ? 1 : 0;
    rule->field = ParseField(words[2]);
    rule->vendor = words[3];
    rule->result = ParseResult(parts[1]);
    rule->url = parts[2];
    const ParsedValue value = ParseOperator(words[4]);
    rule->op = value.op;
    rule->low = value.low;
    rule->high = value.high;
    return true;
}

bool applies(const RuleView& rule, const DeviceCheckResult& device, int machineOs) {
    return rule.os == machineOs && rule.video == device.kind &&
           (rule.vendor == "*" || rule.vendor == std::string_view(device.vendor.data(), device.vendor.size()));
}

// A value text as a zero-terminated text for the scanners.
class TerminatedText {
public:
    explicit TerminatedText(std::string_view text) {
        if (text.size() < sizeof m_inline) {
            std::memcpy(m_inline, text.data(), text.size());
            m_inline[text.size()] = '\0';
            m_text = m_inline;
        } else {
            m_long.assign(text.data(), text.size());
            m_text = m_long.c_str();
        }
    }
    const char* c_str() const { return m_text; }

private:
    char m_inline[64];
    Vestrane::CoreString m_long;
    const char* m_text;
};

bool readFloat(std::string_view text, float* value) {
    TerminatedText terminated(text);
    return std::sscanf(terminated.c_str(), "%f", value) == 1;
}

template <typename T>
bool compares(int op, const T& d, const T& low, const T& high) {
    switch (op) {
    case k_OperatorEqual: return d == low;
    case k_OperatorAtLeast: return d >= low;
    case k_OperatorAtMost: return d <= low;
    case k_OperatorNot: return d != low;
    case k_OperatorRange: return low <= d && d <= high;
    default: return false;
    }
}

// Whether the rule fires for the device (the device fails it).
bool fires(const RuleView& rule, const DeviceCheckResult& device, int machineOs) {
    if (!applies(rule, device, machineOs) || rule.result == k_ResultGood)
        return false;
    switch (rule.field) {
    case k_FieldDriver:
    case k_FieldShaderModel: {
        const Quad& d = rule.field == k_FieldDriver ? device.driverVersion : device.shaderModel;
        const Quad low = PaddedVersion(rule.low);
        const Quad high = rule.op == k_OperatorRange ? PaddedVersion(rule.high) : Quad();
        return compares(rule.op, d, low, high);
    }
    case k_FieldRam: {
        // A value that does not read as a number marks nothing.
        float low = 0;
        float high = 0;
        if (!readFloat(rule.low, &low) || (rule.op == k_OperatorRange && !readFloat(rule.high, &high)))
            return false;
        return compares(rule.op, static_cast<float>(device.videoMemory), low, high);
    }
    case k_FieldDevice:
        return std::string_view(device.device.data(), device.device.size()) == rule.low;
    case k_FieldRenderer:
        return std::string_view(device.renderer.data(), device.renderer.size()) == rule.low;
    default:
        return false;
    }
}

} // namespace

StringList Split(const Vestrane::CoreString& text, char separator) {
    StringList pieces;
    ForEachPiece(std::string_view(text.data(), text.size()), separator,
                 [&](std::string_view piece) { pieces.emplace_back(piece.data(), piece.size()); });
    return pieces;
}

int ParseOs(std::string_view word) {
    if (word == "WIN32")
        return k_OsWindows;
    if (word == "OSX")
        return k_OsMac;
    return k_OsOther;
}

int ParseField(std::string_view word) {
    if (word == "DRIVER")
        return k_FieldDriver;
    if (word == "RAM")
        return k_FieldRam;
    if (word == "SHADER_MODEL")
        return k_FieldShaderModel;
    if (word == "DEVICE")
        return k_FieldDevice;
    if (word == "RENDERER")
        return k_FieldRenderer;
    return k_FieldNone;
}

int ParseResult(std::string_view word) {
    if (word == "GOOD")
        return k_ResultGood;
    if (word == "DRIVER_OUT_OF_DATE")
        return k_ResultDriverOutOfDate;
    if (word == "DRIVER_INCOMPATIBLE")
        return k_ResultDriverIncompatible;
    if (word == "DRIVER_UNSUPPORTED" || word == "HARDWARE_UNSUPPORTED")
        return k_ResultUnsupported;
    if (word == "POOR_PERFORMANCE")
        return k_ResultPoorPerformance;
    return k_ResultUnknown;
}

int ParseField(const char* word) { return word != nullptr ? ParseField(std::string_view(word)) : k_FieldNone; }

int ParseResult(const char* word) { return word != nullptr ? ParseResult(std::string_view(word)) : k_ResultUnknown; }

int MachineOsCode(int platform) {
    if (platform >= 1 && platform <= 3)
        return k_OsWindows;
    if (platform == 4 || platform == 5)
        return k_OsMac;
    return k_OsOther;
}

int CurrentMachineOsCode() {
    Vestrane::SystemCheck::SimpleSystemCheckEngine engine;
    return MachineOsCode(engine.queryOperatingSystem().platform);
}

ParsedValue ParseOperator(std::string_view value) {
    ParsedValue parsed;
    for (const char c : {'*', '-', '+', '_'}) {
        const size_t at = value.find(c);
        if (at == std::string_view::npos)
            continue;
        parsed.low = value.substr(0, at);
        switch (c) {
        case '*': parsed.op = k_OperatorNot; break;
        case '-': parsed.op = k_OperatorAtMost; break;
        case '+': parsed.op = k_OperatorAtLeast; break;
        default:
            parsed.op = k_OperatorRange;
            parsed.high = value.substr(at + 1);
            break;
        }
        return parsed;
    }
    parsed.op = k_OperatorEqual;
    parsed.low = value;
    return parsed;
}

// The common form, one to four groups of at most 9 digits joined by '.',
// read without the scanners: it reads as the padded text would.
static bool plainVersion(std::string_view value, Quad* version) {
    int32_t parts[4] = {0, 0, 0, 0};
    int part = 0;
    int digits = 0;
    for (const char c : value) {
        if (c >= '0' && c <= '9') {
            if (++digits > 9)
                return false;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if (c == '.' && digits > 0 && part < 3) {
            ++part;
            digits = 0;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    *version = Quad(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

Quad PaddedVersion(std::string_view value) {
    Quad version;
    if (plainVersion(value, &version))
        return version;
    TerminatedText text(value);
    int a, b, c, d;
    const int read = std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    Vestrane::CoreString padded(value.data(), value.size());
    for (int i = read; i < 4; ++i)
        padded += ".0";
    return Quad::FromString(padded.c_str());
}

bool ScanRules(std::string_view rules, DeviceCheckResult& device, int machineOs) {
    bool fired = false;
    bool stopped = false;
    ForEachPiece(rules, '\n', [&](std::string_view line) {
        if (stopped)
            return;
        RuleView rule;
        if (!parseRule(line, &rule) || !fires(rule, device, machineOs))
            return;
        fired = true;
        device.url.assign(rule.url.data(), rule.url.size());
        device.reason = rule.field;
        device.compatibility = rule.result;
        if (rule.result == k_ResultUnsupported)
            stopped = true;
    });
    return fired;
}

} // namespace DriverCheck

DriverRule::DriverRule(const char* line) : DriverRule(line != nullptr ? std::string_view(line) : std::string_view()) {}

DriverRule::DriverRule(std::string_view line) {
    DriverCheck::RuleView rule;
    if (!DriverCheck::parseRule(line, &rule))
        return;
    m_os = rule.os;
    m_video = rule.video;
    m_field = rule.field;
    m_vendor.assign(rule.vendor.data(), rule.vendor.size());
    m_low.assign(rule.low.data(), rule.low.size());
    m_high.assign(rule.high.data(), rule.high.size());
    m_operator = rule.op;
    m_result = rule.result;
    m_url.assign(rule.url.data(), rule.url.size());
    m_valid = true;
}

namespace {

DriverCheck::RuleView viewOf(const DriverRule& rule) {
    DriverCheck::RuleView view;
    view.os = rule.os();
    view.video = rule.video();
    view.field = rule.field();
    view.op = rule.op();
    view.result = rule.result();
    view.vendor = std::string_view(rule.vendor().data(), rule.vendor().size());
    view.low = std::string_view(rule.lowValue().data(), rule.lowValue().size());
    view.high = std::string_view(rule.highValue().data(), rule.highValue().size());
    return view;
}

} // namespace

bool DriverRule::appliesTo(const DeviceCheckResult& device, int machineOs) const {
    return m_valid && DriverCheck::applies(viewOf(*this), device, machineOs);
}

bool DriverRule::appliesTo(const DeviceCheckResult& device) const {
    return appliesTo(device, DriverCheck::CurrentMachineOsCode());
}

bool DriverRule::passes(const DeviceCheckResult& device, int machineOs) const {
    return !m_valid || !DriverCheck::fires(viewOf(*this), device, machineOs);
}

bool DriverRule::passes(const DeviceCheckResult& device) const {
    return passes(device, DriverCheck::CurrentMachineOsCode());
}
