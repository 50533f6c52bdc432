#pragma once
// The driver rules: one rule per line of a game's rules file,
//
//     OS:VIDEO:FIELD:vendor:value|RESULT|url
//
// for instance WIN32:VIDEO:DRIVER:10DE:8.17.12.5896-|DRIVER_OUT_OF_DATE|u.
// A line that does not split into 3 parts at '|' and a first part of 5 words
// at ':' is no rule and is skipped. The value carries its operator after it:
// none (exactly), '+' (at or above), '-' (at or below), '*' (anything but),
// or low_high (the closed range). Words and values compare exactly, case
// included, so vendors are written as upper-case hexadecimal ("10DE").
//
// DeviceCheckResult carries one adapter's surveyed values and its verdict;
// DriverCheck::ScanRules judges it by a rules text.

#include <string_view>
#include <vector>

#include "Quad.h"
#include "system/memory/CoreString.h"

// One display adapter and the verdict of the rules on it.
struct DeviceCheckResult {
    int kind = 0;                   // 1: a video adapter (the only kind)
    Vestrane::CoreString model;     // the adapter's description
    Vestrane::CoreString vendor;    // vendor id, "%X"
    Vestrane::CoreString device;    // device id, "%X"
    Vestrane::CoreString renderer;  // the survey's third id, "%X" (always "0")
    Quad driverVersion;
    int reason = 0;                 // FIELD code of the rule that fired last
    int compatibility = 0;          // RESULT code of the rule that fired last; 1 when none fired
    Vestrane::CoreString url;       // URL of the rule that fired last
    bool needsWarning = false;      // the verdict has not been warned about before
    int videoMemory = 0;            // MB
    Quad shaderModel;               // (vertex shader major, minor, 0, 0)
};

namespace DriverCheck {

enum Os : int { k_OsOther = 0, k_OsMac = 1, k_OsWindows = 2 };

enum Field : int {
    k_FieldNone = 0,
    k_FieldDriver = 1,
    k_FieldRam = 2,
    k_FieldShaderModel = 3,
    k_FieldDevice = 4,
    k_FieldRenderer = 5,
};

enum Result : int {
    k_ResultUnknown = 0,
    k_ResultGood = 1,
    k_ResultDriverOutOfDate = 2,
    k_ResultDriverIncompatible = 3,
    k_ResultUnsupported = 4,       // DRIVER_UNSUPPORTED and HARDWARE_UNSUPPORTED
    k_ResultPoorPerformance = 5,
};

enum Operator : int {
    k_OperatorAtLeast = 1,   // '+'
    k_OperatorAtMost = 2,    // '-'
    k_OperatorNot = 3,       // '*'
    k_OperatorEqual = 4,     // none
    k_OperatorRange = 5,     // '_'
};

using StringList = std::vector<Vestrane::CoreString>;

// The pieces of `text` between separators, from left to right: empty pieces
// in the middle and at the front are kept, a separator at the very end gives
// no empty last piece, an empty text gives none, and nothing is trimmed.
StringList Split(const Vestrane::CoreString& text, char separator);

// The same pieces as views into `text`, handed to `piece` one by one.
template <typename PieceFunction>
void ForEachPiece(std::string_view text, char separator, PieceFunction&& piece) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            piece(text.substr(start));
            return;
        }
        piece(text.substr(start, end - start));
        start = end + 1;
    }
}

int ParseOs(std::string_view word);
int ParseField(const char* word);
int ParseResult(const char* word);
int ParseField(std::string_view word);
int ParseResult(std::string_view word);

// The machine's OS code from the survey's platform number: 1, 2 and 3 are
// Windows, 4 and 5 the Mac, everything else (this system's Linux among
// them) 0.
int MachineOsCode(int platform);
// MachineOsCode of the platform the survey finds now.
int CurrentMachineOsCode();

// The operator of a value text and its low and high values.
struct ParsedValue {
    int op = k_OperatorEqual;
    std::string_view low;
    std::string_view high;
};
ParsedValue ParseOperator(std::string_view value);

// A version value padded to four parts with ".0" once for every part that
// "%d.%d.%d.%d" does not read (five times for an empty text), then read as a
// Quad: invalid unless four parts result.
Quad PaddedVersion(std::string_view value);

// Scans the rules text, line by line in file order, for `device`: every
// valid rule that applies and fires sets the device's url, reason and
// compatibility, so the last firing rule stands, except that the first
// firing rule with result 4 ends the scan. True when a rule fired. The
// device's needs-warning flag is left to the caller.
bool ScanRules(std::string_view rules, DeviceCheckResult& device, int machineOs);

} // namespace DriverCheck

// One parsed rule line.
class DriverRule {
public:
    explicit DriverRule(const char* line);
    explicit DriverRule(std::string_view line);

    bool valid() const { return m_valid; }
    int os() const { return m_os; }
    int video() const { return m_video; }
    int field() const { return m_field; }
    int op() const { return m_operator; }
    int result() const { return m_result; }
    const Vestrane::CoreString& vendor() const { return m_vendor; }
    const Vestrane::CoreString& lowValue() const { return m_low; }
    const Vestrane::CoreString& highValue() const { return m_high; }
    Vestrane::CoreString url() const { return m_url; }

    // The rule concerns the device: its OS is the machine's, its second
    // word is "VIDEO" for a video device, and its vendor is "*" or the
    // device's vendor text.
    bool appliesTo(const DeviceCheckResult& device, int machineOs) const;
    bool appliesTo(const DeviceCheckResult& device) const;
    // False when the rule applies and fires (the device fails it); a GOOD
    // rule never fires.
    bool passes(const DeviceCheckResult& device, int machineOs) const;
    bool passes(const DeviceCheckResult& device) const;

private:
    int m_os = 0;
    int m_video = 0;
    int m_field = 0;
    Vestrane::CoreString m_vendor;
    Vestrane::CoreString m_low;
    Vestrane::CoreString m_high;
    int m_operator = 0;
    int m_result = 0;
    Vestrane::CoreString m_url;
    bool m_valid = false;
};
