#pragma once
// A model of an archive being written, for random tests through the SFile
// API: a map of names to bytes, and the steps that change an archive (adds
// raw, in sectors and as single units; replacements; rewrites through one
// handle in place and moved; removals, also while a write handle is open;
// readers held open across steps; write-backs, closes and reopens).
//
// A step is plain data (what it does, to which name of a small pool, with
// which bytes), made from a random generator and the model's state, so that a
// sequence can be shortened step by step and still run. The runner applies
// a step to a real archive and then checks every name of the pool: its
// bytes, its lookup by its MD5 (and that another MD5 finds nothing), the
// listfile, and the archive's size, in the session and after every reopen.
//
// Where the library may refuse a call (a rewrite in place that does not fit,
// a write-back refused after a write failed half-way), the step gives the
// outcomes it allows and the runner takes the one the archive shows.
//
// Shapes of open faults can be left out (Avoid), so that the rest of the
// space is explored while they are mended.

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/Md5BlockArchive.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileArchives.h"
#include "packages/kapta/SFileListfile.h"
#include "packages/kapta/SFileModify.h"
#include "packages/kapta/SFilePackedTables.h"
#include "packages/kapta/SFileSpace.h"
#include "system/file/File.h"
#include "system/lock/Mutex.h"
#include "system/util/MD5.h"

namespace KaptaModel {

using KaptaTest::Kind;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// --- What the model leaves out ---------------------------------------------

// One switch per open fault of the archive handles, named for the shape it
// keeps out of the sequences.
struct Avoid {
    bool readBeforeSectoredRewrite = false;  // a sectored rewrite that reads first
    bool severalWritesInPlace = false;       // more than one write through an in-place handle
    bool secondReplaceWhileOpen = false;     // two replacements of one name open at once
    bool setSizeWithoutWrite = false;        // a rewrite that sets a size and writes nothing
    bool rawRewriteInPlaceToEmpty = false;   // a raw file rewritten in place to 0 bytes
    bool rawFlagOnMovedRewrite = false;      // a moved rewrite opened with the raw flag
    bool removeWhileWriting = false;         // a removal while a write handle is open
    bool readsDuringInPlaceRewrite = false;  // threads: in-place rewrites while readers read
    bool md5LookupsDuringRewrite = false;    // threads: lookups by MD5 while files are rewritten
    bool refusedWriteAfterInPlaceWrite = false;  // a later in-place write that may be refused
};

struct AvoidSwitch {
    const char* name;
    bool Avoid::*flag;
};
inline const std::vector<AvoidSwitch>& AvoidSwitches() {
    static const std::vector<AvoidSwitch> switches = {
        {"read-before-sectored-rewrite", &Avoid::readBeforeSectoredRewrite},
        {"several-writes-in-place", &Avoid::severalWritesInPlace},
        {"second-replace-while-open", &Avoid::secondReplaceWhileOpen},
        {"set-size-without-write", &Avoid::setSizeWithoutWrite},
        {"raw-rewrite-in-place-to-empty", &Avoid::rawRewriteInPlaceToEmpty},
        {"raw-flag-on-moved-rewrite", &Avoid::rawFlagOnMovedRewrite},
        {"remove-while-writing", &Avoid::removeWhileWriting},
        {"reads-during-in-place-rewrite", &Avoid::readsDuringInPlaceRewrite},
        {"md5-lookups-during-rewrite", &Avoid::md5LookupsDuringRewrite},
        {"refused-write-after-an-in-place-write", &Avoid::refusedWriteAfterInPlaceWrite},
    };
    return switches;
}

inline uint32_t AvoidMask(const Avoid& avoid) {
    uint32_t mask = 0;
    for (size_t i = 0; i < AvoidSwitches().size(); ++i)
        if (avoid.*(AvoidSwitches()[i].flag))
            mask |= 1u << i;
    return mask;
}
inline Avoid AvoidFromMask(uint32_t mask) {
    Avoid avoid;
    for (size_t i = 0; i < AvoidSwitches().size(); ++i)
        avoid.*(AvoidSwitches()[i].flag) = (mask >> i) & 1;
    return avoid;
}
inline std::string AvoidText(const Avoid& avoid) {
    std::string text;
    for (const AvoidSwitch& s : AvoidSwitches())
        if (avoid.*(s.flag))
            text += (text.empty() ? "" : ",") + std::string(s.name);
    return text.empty() ? "none" : text;
}

// --- Archives --------------------------------------------------------------

struct Format {
    uint32_t version;   // 0, 1 or 3
    bool md5Blocks;     // version 3 with an MD5 per 4096 bytes
    bool checkMD5;      // files checked against their MD5 when read whole
};
inline Format FormatOfSeed(uint32_t seed) {
    static const Format formats[] = {{0, false, false}, {1, false, true}, {3, false, false}, {3, true, true}};
    Format f = formats[seed % 4];
    if (seed / 4 % 2)
        f.checkMD5 = !f.checkMD5;
    return f;
}
inline std::string FormatText(const Format& f) {
    return "version " + std::to_string(f.version) + (f.md5Blocks ? " with MD5 blocks" : "") +
           (f.checkMD5 ? ", MD5 checked on read" : "");
}

constexpr uint32_t k_KeepSums = SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32;

// The names a sequence uses.
inline const std::vector<std::string>& NamePool() {
    static const std::vector<std::string> names = {"data\\a.bin", "data\\b.bin", "data\\c.bin", "data\\d.bin",
                                                   "data\\e.bin", "sound\\f.ogg", "sound\\g.ogg", "h.txt"};
    return names;
}

// --- Steps -----------------------------------------------------------------

constexpr int k_ReaderSlots = 3;

struct Data {
    Kind kind = Kind::Text;
    uint32_t size = 0;
    uint32_t seed = 0;
    Bytes Make() const {
        Bytes bytes = KaptaTest::MakeData(kind, size, seed);
        // Every version differs from every other, whatever its kind.
        for (size_t i = 0; i < bytes.size(); i += 1021)
            bytes[i] = static_cast<uint8_t>(seed + i / 1021);
        return bytes;
    }
};

enum class Storage { Raw, Sectored, SingleUnit };

enum class Action {
    Add,                 // create a name (with KPT_ADD_REPLACE: over a stored one)
    Rewrite,             // open a stored file for writing and write it again
    Remove,
    RemoveWhileWriting,  // remove a name while a write handle on it is open
    ReplaceTwice,        // two KPT_ADD_REPLACE of one name open at once
    OpenReader,          // a reader held open across steps
    ReadReader,
    CloseReader,
    WriteBack,           // every handle closed, the archive closed and opened again
    CloseWithReaders,    // the archive closed while readers hold it, and opened again
};

struct Step {
    Action action = Action::WriteBack;
    int name = 0;
    Storage storage = Storage::Raw;
    bool replace = false;
    Data data;           // the bytes written (the last write's)
    Data first;          // an earlier in-place write; ReplaceTwice: the other file
    bool inPlace = false;
    bool rawFlag = false;
    uint32_t readFirst = 0;
    int writes = 1;      // Rewrite: 0 sets the size and writes nothing
    bool setSize = false;
    uint32_t chunk = 0;  // bytes per write of a sequential writer (0: all)
    int slot = 0;
    uint32_t offset = 0, length = 0;
    bool lastFirst = false;  // ReplaceTwice: the first one opened is closed last
    bool variant = false;    // the name spelt in capitals with '/': the same file
};

inline const char* KindText(Kind kind) { return KaptaTest::KindName(kind); }
inline std::string DataText(const Data& d) {
    return std::to_string(d.size) + " bytes of " + KindText(d.kind) + " #" + std::to_string(d.seed);
}
inline const char* StorageText(Storage s) {
    return s == Storage::Raw ? "raw" : s == Storage::Sectored ? "in sectors" : "as a single unit";
}

// A name spelt otherwise: capitals and '/' name the same file.
inline std::string Variant(const std::string& name) {
    std::string v = name;
    for (char& c : v)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v;
}

inline std::string Describe(const Step& s) {
    const std::string canonical = NamePool()[static_cast<size_t>(s.name) % NamePool().size()];
    const bool spelt = s.variant && (s.action == Action::Rewrite || s.action == Action::Remove ||
                                     s.action == Action::OpenReader);
    const std::string name = spelt ? Variant(canonical) : canonical;
    const std::string chunks = s.chunk ? ", " + std::to_string(s.chunk) + " bytes a write" : "";
    switch (s.action) {
    case Action::Add:
        return std::string(s.replace ? "add, replacing, " : "add ") + name + " " + StorageText(s.storage) + ": " +
               DataText(s.data) + chunks;
    case Action::Rewrite: {
        std::string text = "rewrite " + name + (s.inPlace ? " in place" : " moved") + (s.rawFlag ? ", raw flag" : "");
        if (s.readFirst)
            text += ", reading " + std::to_string(s.readFirst) + " bytes first";
        if (s.writes == 0)
            return text + ", setting its size to " + std::to_string(s.data.size) + " and writing nothing";
        if (s.setSize)
            text += ", size set first";
        if (s.inPlace && s.writes > 1)
            text += ", writing " + DataText(s.first) + " then";
        return text + ": " + DataText(s.data) + chunks;
    }
    case Action::Remove: return "remove " + name;
    case Action::RemoveWhileWriting:
        return "remove " + name + " while a " + (s.inPlace ? "rewrite in place" : s.replace ? "new file" : "moved rewrite") +
               " of it writes " + DataText(s.data);
    case Action::ReplaceTwice:
        return "replace " + name + " twice at once (" + StorageText(s.storage) + "): " + DataText(s.first) + ", then " +
               DataText(s.data) + ", closing the " + (s.lastFirst ? "first" : "second") + " last";
    case Action::OpenReader: return "reader " + std::to_string(s.slot) + " opens " + name;
    case Action::ReadReader:
        return "reader " + std::to_string(s.slot) + " reads " + std::to_string(s.length) + " bytes at " +
               std::to_string(s.offset);
    case Action::CloseReader: return "reader " + std::to_string(s.slot) + " reads all and closes";
    case Action::WriteBack: return "write back and reopen";
    case Action::CloseWithReaders: return "close the archive while readers hold it, and open it again";
    }
    return "?";
}

inline std::string DescribeSequence(const std::vector<Step>& steps) {
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i)
        text += "  " + std::to_string(i + 1) + ". " + Describe(steps[i]) + "\n";
    return text;
}

// A step as one line of numbers, and back (sequences handed to a child).
inline std::string Serialize(const Step& s) {
    const long long fields[] = {static_cast<int>(s.action), s.name, static_cast<int>(s.storage), s.replace,
                                static_cast<int>(s.data.kind), s.data.size, s.data.seed,
                                static_cast<int>(s.first.kind), s.first.size, s.first.seed, s.inPlace, s.rawFlag,
                                s.readFirst, s.writes, s.setSize, s.chunk, s.slot, s.offset, s.length, s.lastFirst,
                                s.variant};
    std::string line;
    for (long long f : fields)
        line += (line.empty() ? "" : " ") + std::to_string(f);
    return line;
}
inline bool Parse(const std::string& line, Step* s) {
    long long f[21];
    if (std::sscanf(line.c_str(),
                    "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                    &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
                    &f[13], &f[14], &f[15], &f[16], &f[17], &f[18], &f[19], &f[20]) != 21)
        return false;
    s->action = static_cast<Action>(f[0]);
    s->name = static_cast<int>(f[1]);
    s->storage = static_cast<Storage>(f[2]);
    s->replace = f[3] != 0;
    s->data = {static_cast<Kind>(f[4]), static_cast<uint32_t>(f[5]), static_cast<uint32_t>(f[6])};
    s->first = {static_cast<Kind>(f[7]), static_cast<uint32_t>(f[8]), static_cast<uint32_t>(f[9])};
    s->inPlace = f[10] != 0;
    s->rawFlag = f[11] != 0;
    s->readFirst = static_cast<uint32_t>(f[12]);
    s->writes = static_cast<int>(f[13]);
    s->setSize = f[14] != 0;
    s->chunk = static_cast<uint32_t>(f[15]);
    s->slot = static_cast<int>(f[16]) % k_ReaderSlots;
    s->offset = static_cast<uint32_t>(f[17]);
    s->length = static_cast<uint32_t>(f[18]);
    s->lastFirst = f[19] != 0;
    s->variant = f[20] != 0;
    return true;
}

// What the generator needs to know of the state.
struct Shape {
    std::map<int, uint32_t> sizes;  // stored names by pool index
    std::set<int> readers;          // occupied slots
};

// Makes steps; `threaded` leaves out readers, reopens and the shapes that
// race readers (Avoid).
class Generator {
public:
    Generator(uint32_t seed, const Avoid& avoid, bool threaded) : m_random(seed), m_avoid(avoid), m_threaded(threaded) {}

    // Whether rewrites (and removals while writing) may be in place.
    bool inPlace = true;

    Step Next(const Shape& shape) {
        for (;;) {
            Step s;
            const uint32_t roll = Below(100);
            s.name = static_cast<int>(Below(static_cast<uint32_t>(NamePool().size())));
            s.slot = static_cast<int>(Below(k_ReaderSlots));
            s.variant = Below(6) == 0;
            const bool stored = shape.sizes.count(s.name) != 0;
            const uint32_t size = stored ? shape.sizes.at(s.name) : 0;
            if (roll < 22) {
                s.action = Action::Add;
                s.replace = stored ? Below(4) != 0 : Below(5) == 0;
                s.storage = AnyStorage();
                s.data = AnyData();
                s.chunk = Below(3) == 0 ? 1 + Below(9000) : 0;
            } else if (roll < 54) {
                if (!stored && Below(6) != 0)
                    continue;
                s.action = Action::Rewrite;
                if (!MakeRewrite(&s, size))
                    continue;
            } else if (roll < 62) {
                s.action = Action::Remove;
            } else if (roll < 66) {
                if (m_avoid.removeWhileWriting)
                    continue;
                s.action = Action::RemoveWhileWriting;
                s.inPlace = inPlace && stored && Below(3) == 0;
                s.replace = !stored;  // a new file when the name is not stored
                s.data = s.inPlace ? Compressible(size) : AnyData();
                s.storage = AnyStorage();
            } else if (roll < 70) {
                if (m_avoid.secondReplaceWhileOpen)
                    continue;
                s.action = Action::ReplaceTwice;
                s.storage = AnyStorage();
                s.first = AnyData();
                s.data = AnyData();
                s.lastFirst = Below(2) == 0;
            } else if (m_threaded) {
                continue;
            } else if (roll < 78) {
                s.action = Action::OpenReader;
            } else if (roll < 86) {
                if (shape.readers.empty())
                    continue;
                s.action = Action::ReadReader;
                s.slot = *std::next(shape.readers.begin(), static_cast<long>(Below(static_cast<uint32_t>(shape.readers.size()))));
                s.offset = Below(1u << 21);
                s.length = Below(3) == 0 ? 1 + Below(100) : 1 + Below(50000);
            } else if (roll < 90) {
                if (shape.readers.empty())
                    continue;
                s.action = Action::CloseReader;
                s.slot = *std::next(shape.readers.begin(), static_cast<long>(Below(static_cast<uint32_t>(shape.readers.size()))));
            } else if (roll < 97) {
                s.action = Action::WriteBack;
            } else {
                s.action = Action::CloseWithReaders;
            }
            return s;
        }
    }

private:
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(m_random() % n) : 0; }

    Storage AnyStorage() {
        const uint32_t r = Below(10);
        return r < 4 ? Storage::Raw : r < 8 ? Storage::Sectored : Storage::SingleUnit;
    }

    // 0, small, a few sectors (some of exactly whole 4096-byte sectors and
    // MD5 blocks, or one byte off), larger; now and then past the 1 MiB a
    // sectored writer compresses at once.
    uint32_t AnySize() {
        const uint32_t r = Below(60);
        if (r < 6)
            return 0;
        if (r < 21)
            return 1 + Below(3000);
        if (r < 27)
            return 4096 * (1 + Below(12)) + Below(3) - 1;
        if (r < 53)
            return 4097 + Below(36000);
        if (r < 59)
            return 40000 + Below(40000);
        return (1u << 20) + Below(300000);
    }

    Kind AnyKind() {
        static const Kind kinds[] = {Kind::Text, Kind::Text, Kind::Random, Kind::Random, Kind::SparseText,
                                     Kind::HalfSparse, Kind::Zeros};
        return kinds[Below(7)];
    }

    Data AnyData() { return {AnyKind(), AnySize(), 1 + Below(1000000)}; }

    // Bytes that compress well, of a size near `old` (in-place rewrites
    // fit more often so).
    Data Compressible(uint32_t old) {
        static const Kind kinds[] = {Kind::Text, Kind::SparseText, Kind::Zeros, Kind::Random};
        Data d{kinds[Below(4)], 0, 1 + Below(1000000)};
        const uint32_t r = Below(10);
        d.size = r < 3 ? old : r < 6 ? Below(old + 1) : r < 8 ? old + 1 + Below(3000) : r < 9 ? 0 : AnySize();
        return d;
    }

    bool MakeRewrite(Step* s, uint32_t size) {
        s->inPlace = inPlace && Below(2) == 0;
        s->rawFlag = Below(5) == 0;
        if (s->rawFlag && !s->inPlace && m_avoid.rawFlagOnMovedRewrite)
            return false;
        s->data = s->inPlace ? Compressible(size) : AnyData();
        s->readFirst = Below(3) == 0 ? Below(size + 1) : 0;
        s->setSize = Below(2) == 0;
        const uint32_t w = Below(10);
        s->writes = w < 1 ? 0 : w < 8 ? 1 : 2 + Below(2);
        // A write of 0 bytes writes nothing either.
        if (m_avoid.setSizeWithoutWrite && (s->writes == 0 || s->data.size == 0)) {
            s->writes = 1;
            s->data.size = 1 + Below(9000);
        }
        if (s->inPlace && s->writes > 1) {
            if (m_avoid.severalWritesInPlace) {
                s->writes = 1;
            } else {
                s->first = Compressible(size);
                // Later versions that fit where the first did: fewer bytes,
                // and zeros, which shrink in any sectors.
                if (m_avoid.refusedWriteAfterInPlaceWrite) {
                    s->first.size = std::max<uint32_t>(s->first.size, 1);
                    s->data = {Kind::Zeros, 1 + Below(s->first.size), s->data.seed};
                }
            }
        }
        if (!s->inPlace && s->writes > 1)
            s->chunk = 1 + s->data.size / static_cast<uint32_t>(s->writes);
        return true;
    }

    std::mt19937 m_random;
    Avoid m_avoid;
    bool m_threaded;
};

// --- The runner ------------------------------------------------------------

inline std::string Hex(const uint8_t* digest) {
    static const char k_Digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += k_Digits[digest[i] >> 4];
        text += k_Digits[digest[i] & 15];
    }
    return text;
}

inline std::string Digest(const Bytes& bytes) {
    uint8_t digest[16];
    Vestrane::Util::MD5::Compute(digest, bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The CRC-32 the archive keeps for `name` is that of `bytes`.
inline bool CrcMatches(HSARCHIVE handle, const std::string& name, const Bytes& bytes) {
    System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, true);
    if (!archive)
        return false;
    archive->lock.Enter();
    const uint32_t slot = System_SFile::LookupHashTable(archive, name.c_str(), true);
    System_SFile::BlockEntry entry{};
    const bool found = slot != System_SFile::k_NotFound &&
                       System_SFile::GetBlockEntry(archive, archive->hashTable[slot].blockIndex, &entry);
    archive->lock.Leave();
    System_SFile::CloseArchive(archive);
    return found && entry.crc32 == static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Whether `archive` holds `files` and no other name of the pool: each reads
// as its bytes and is found by its MD5; with `sums`, its CRC-32 is that of
// its bytes and an MD5 not its own does not find it. Else false, with what
// differs in `*what`.
inline bool HoldsFiles(HSARCHIVE archive, const Files& files, bool sums, std::string* what) {
    std::set<std::string> names(NamePool().begin(), NamePool().end());
    for (const auto& item : files)
        names.insert(item.first);
    for (const std::string& name : names) {
        auto it = files.find(name);
        HSFILE file = nullptr;
        const bool present = SFileOpenFile(archive, name.c_str(), 0, &file) == 1;
        if (present)
            SFileCloseFile(file);
        if (it == files.end()) {
            if (!present)
                continue;
            *what = name + " is there but was removed or never made";
            return false;
        }
        if (!present) {
            *what = name + " is gone (error " + std::to_string(SFileGetLastError()) + ")";
            return false;
        }
        Bytes got;
        if (!KaptaTest::ReadFile(archive, name, &got)) {
            *what = name + " does not read (" + std::to_string(it->second.size()) + " bytes expected)";
            return false;
        }
        if (got != it->second) {
            *what = name + " reads " + std::to_string(got.size()) + " bytes that are not its " +
                    std::to_string(it->second.size());
            return false;
        }
        if (sums && !CrcMatches(archive, name, it->second)) {
            *what = name + "'s CRC-32 is not that of its bytes";
            return false;
        }
        if (!KaptaTest::FoundByMD5(archive, name, it->second)) {
            *what = name + " is not found by its MD5";
            return false;
        }
        Bytes other = it->second;
        other.push_back(0);
        if (sums && KaptaTest::FoundByMD5(archive, name, other)) {
            *what = name + " is found by an MD5 that is not its own";
            return false;
        }
    }
    return true;
}

// Called when every version of a name is about to be written (threads).
using VersionSink = std::function<void(const std::string& name, const Bytes& bytes)>;

class Runner {
public:
    Runner(const std::string& path, const Format& format, const Avoid& avoid)
        : m_path(path), m_format(format), m_avoid(avoid) {}
    ~Runner() { CloseEverything(); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Creates the archive with `initial` files and writes it back once.
    bool Start(const Files& initial) {
        if (m_format.md5Blocks) {
            // Only a hand-built archive has MD5 blocks; its files get their
            // MD5s from one moved rewrite each.
            KaptaTest::Contents contents;
            for (const auto& item : initial)
                contents[item.first] = item.second;
            if (!KaptaTest::WriteFileBytes(m_path, KaptaTest::Md5BlockImage(contents)))
                return Fail("the archive with MD5 blocks cannot be built");
            if (!OpenWritable())
                return false;
            for (const auto& item : initial) {
                HSFILE file = nullptr;
                if (SFileOpenFileEx(m_archive, item.first.c_str(), nullptr, SFILE_OPEN_FILE_WRITE, &file) != 1)
                    return Fail("cannot sign " + item.first);
                bool ok = item.second.empty() ||
                          System_Kapta::HSFileWrite(file, item.second.data(), 0, static_cast<int32_t>(item.second.size()));
                ok = SFileCloseFile(file) && ok;
                if (!ok)
                    return Fail("cannot sign " + item.first);
            }
        } else {
            if (!SFileCreateArchive(m_path.c_str(), m_format.version, 3, k_KeepSums, &m_archive))
                return Fail("the archive cannot be created");
            for (const auto& item : initial)
                if (!KaptaTest::AddFile(m_archive, item.first, item.second, Kapta::KPT_COMPRESSED_SCOMP))
                    return Fail("cannot add " + item.first);
        }
        for (const auto& item : initial)
            if (m_format.md5Blocks && !(KaptaTest::FlagsFor(item.first) & Kapta::KPT_COMPRESSED_SCOMP))
                m_raw.insert(item.first);
        m_files = initial;
        for (const auto& item : initial)
            ++m_generation[item.first];
        if (!Close(false) || !CheckOnDisk() || !OpenWritable())
            return false;
        m_committed = m_files;
        return CheckSession();
    }

    // Applies one step and checks the archive after it.
    bool Apply(const Step& step) {
        m_step = Describe(step);
        if (!Run(step))
            return false;
        return m_stepIsReopen || CheckSession();
    }

    // Every handle closed, written back and checked on disk.
    bool Finish() {
        m_step = "the last write-back";
        return WriteBack();
    }

    const std::string& Failure() const { return m_failure; }
    HSARCHIVE Handle() const { return m_archive; }
    const Files& Model() const { return m_files; }
    const Files& Committed() const { return m_committed; }
    Shape CurrentShape() const {
        Shape shape;
        for (size_t i = 0; i < NamePool().size(); ++i) {
            auto it = m_files.find(NamePool()[i]);
            if (it != m_files.end())
                shape.sizes[static_cast<int>(i)] = static_cast<uint32_t>(it->second.size());
        }
        for (int slot = 0; slot < k_ReaderSlots; ++slot)
            if (m_readers[slot].file)
                shape.readers.insert(slot);
        return shape;
    }
    // Write-backs as they start and end (the crash tests map their cut
    // points so).
    std::function<void(bool started)> onWriteBack;
    VersionSink onVersion;
    // Leaves out the checks after each step (threads check at the end).
    bool checkEachStep = true;

private:
    struct Reader {
        HSFILE file = nullptr;
        std::string name;
        Bytes bytes;
        uint64_t generation = 0;
    };

    bool Fail(const std::string& what) {
        if (m_failure.empty())
            m_failure = (m_step.empty() ? "" : "after \"" + m_step + "\": ") + what;
        return false;
    }

    static uint32_t StorageFlags(Storage storage) {
        switch (storage) {
        case Storage::Raw: return 0;
        case Storage::Sectored: return Kapta::KPT_COMPRESSED_SCOMP;
        case Storage::SingleUnit: return Kapta::KPT_COMPRESSED_SCOMP | Kapta::KPT_FILE_SINGLESECTOR;
        }
        return 0;
    }

    bool OpenWritable() {
        const uint32_t flags = SFILE_OPEN_WRITE | k_KeepSums | (m_format.checkMD5 ? SFILE_OPEN_CHECK_MD5 : 0u);
        if (!SFileOpenArchive(m_path.c_str(), 0, flags, &m_archive))
            return Fail("the archive does not open for writing (error " + std::to_string(SFileGetLastError()) + ")");
        return true;
    }

    bool Close(bool mayFail) {
        const bool closed = SFileCloseArchive(m_archive);
        m_archive = nullptr;
        if (!closed && !mayFail)
            return Fail("the archive's close (its write-back) failed");
        return true;
    }

    void CloseEverything() {
        for (Reader& reader : m_readers)
            if (reader.file) {
                SFileCloseFile(reader.file);
                reader = Reader();
            }
        if (m_archive)
            SFileCloseArchive(m_archive);
        m_archive = nullptr;
    }

    void Changed(const std::string& name) { ++m_generation[name]; }
    void Stored(const std::string& name, Storage storage) {
        if (storage == Storage::Raw)
            m_raw.insert(name);
        else
            m_raw.erase(name);
    }

    void Version(const std::string& name, const Bytes& bytes) {
        m_largest = std::max<uint64_t>(m_largest, Cost(bytes.size()));
        if (onVersion)
            onVersion(name, bytes);
    }

    // Writes `bytes` sequentially in `chunk`-byte pieces (0: one write).
    static bool WriteAll(HSFILE file, const Bytes& bytes, uint32_t chunk) {
        if (bytes.empty())
            return System_Kapta::HSFileWrite(file, bytes.data(), 0, 0);
        const size_t step = chunk ? chunk : bytes.size();
        for (size_t at = 0; at < bytes.size(); at += step) {
            const size_t now = std::min(step, bytes.size() - at);
            if (!System_Kapta::HSFileWrite(file, bytes.data() + at, static_cast<int64_t>(at), static_cast<int32_t>(now)))
                return false;
        }
        return true;
    }

    static bool Finished(HSFILE file) {
        const bool flushed = System_Kapta::HSFileFlush(file);
        return SFileCloseFile(file) && flushed;
    }

    // The outcome of a step on `name`: the file must hold one of `allowed`
    // (absent when null) and the model takes that one.
    bool Settle(const std::string& name, const std::vector<const Bytes*>& allowed) {
        HSFILE file = nullptr;
        const bool present = SFileOpenFile(m_archive, name.c_str(), 0, &file) == 1;
        Bytes got;
        bool read = false;
        if (present) {
            SFileCloseFile(file);
            read = KaptaTest::ReadFile(m_archive, name, &got);
        }
        for (const Bytes* a : allowed) {
            if (!a && !present) {
                m_files.erase(name);
                return true;
            }
            if (a && present && read && got == *a) {
                m_files[name] = *a;
                return true;
            }
        }
        std::string what = name + (present ? read ? " reads " + std::to_string(got.size()) + " bytes that are none of"
                                                  : " does not read; it should be one of"
                                           : " is gone; it should be one of");
        for (const Bytes* a : allowed)
            what += a ? " (" + std::to_string(a->size()) + " bytes)" : " (absent)";
        return Fail(what);
    }

    bool Run(const Step& s) {
        m_stepIsReopen = false;
        const std::string name = NamePool()[static_cast<size_t>(s.name) % NamePool().size()];
        // Opened, removed and read by another spelling of the same name.
        const std::string spelt = s.variant ? Variant(name) : name;
        switch (s.action) {
        case Action::Add: return RunAdd(s, name);
        case Action::Rewrite: return RunRewrite(s, name, spelt);
        case Action::Remove: {
            const bool stored = m_files.count(name) != 0;
            const int result = System_SFile::RemoveFile(m_archive, spelt.c_str(), 0);
            if (result != (stored ? System_SFile::k_RemovedFromArchive : System_SFile::k_RemoveFailed))
                return Fail("the removal answered " + std::to_string(result));
            m_files.erase(name);
            Changed(name);
            return true;
        }
        case Action::RemoveWhileWriting: return RunRemoveWhileWriting(s, name);
        case Action::ReplaceTwice: return RunReplaceTwice(s, name);
        case Action::OpenReader: {
            Reader& reader = m_readers[s.slot];
            if (reader.file && !CloseReader(reader))
                return false;
            HSFILE file = nullptr;
            const bool opened = SFileOpenFile(m_archive, spelt.c_str(), 0, &file) == 1;
            if (opened != (m_files.count(name) != 0))
                return Fail(opened ? "a reader opened a file that is not there" : "a reader cannot open " + name);
            if (opened)
                reader = {file, name, m_files[name], m_generation[name]};
            return true;
        }
        case Action::ReadReader: {
            Reader& reader = m_readers[s.slot];
            if (!reader.file)
                return true;
            const uint64_t size = reader.bytes.size();
            const uint64_t at = size ? s.offset % (size + 1) : 0;
            return ReadThrough(reader, at, s.length);
        }
        case Action::CloseReader: {
            Reader& reader = m_readers[s.slot];
            return !reader.file || CloseReader(reader);
        }
        case Action::WriteBack:
            m_stepIsReopen = true;
            return WriteBack() && CheckSession();
        case Action::CloseWithReaders: {
            m_stepIsReopen = true;
            bool readers = false;
            for (const Reader& reader : m_readers)
                readers = readers || reader.file;
            if (!readers)
                return WriteBack() && CheckSession();
            // The readers hold the archive: no write-back yet, and the open
            // finds the same archive again.
            if (!SFileCloseArchive(m_archive))
                return Fail("closing an archive that readers hold failed");
            m_archive = nullptr;
            return OpenWritable() && CheckSession();
        }
        }
        return true;
    }

    bool RunAdd(const Step& s, const std::string& name) {
        const bool stored = m_files.count(name) != 0;
        const Bytes data = s.data.Make();
        HSFILE file = nullptr;
        const uint32_t flags = StorageFlags(s.storage) | (s.replace ? Kapta::KPT_ADD_REPLACE : 0u);
        const bool created = SFileCreateFile(m_archive, name.c_str(), data.size(), flags, &file);
        if (stored && !s.replace) {
            if (created) {
                SFileCloseFile(file);
                return Fail("a second file of the same name was created");
            }
            return true;
        }
        if (!created)
            return Fail("the file cannot be created");
        Version(name, data);
        const bool written = WriteAll(file, data, s.chunk);
        const bool ok = Finished(file) && written;
        if (!ok)
            return Fail("writing the new file failed");
        m_files[name] = data;
        Stored(name, s.storage);
        Changed(name);
        return true;
    }

    bool RunRewrite(const Step& s, const std::string& name, const std::string& spelt) {
        auto it = m_files.find(name);
        const bool rawFile = m_raw.count(name) != 0;
        // The raw flag writes stored bytes: only a raw file's are its bytes.
        const bool rawFlag = s.rawFlag && rawFile && !(m_avoid.rawFlagOnMovedRewrite && !s.inPlace);
        const uint32_t readFirst = m_avoid.readBeforeSectoredRewrite && !rawFile ? 0 : s.readFirst;
        if (m_avoid.rawRewriteInPlaceToEmpty && rawFile && s.inPlace && (s.data.size == 0 || s.writes == 0))
            return true;
        const uint32_t flags = SFILE_OPEN_FILE_WRITE | (s.inPlace ? SFILE_OPEN_FILE_IN_PLACE : 0u) |
                               (rawFlag ? System_Kapta::k_OpenRaw : 0u);
        HSFILE file = nullptr;
        const bool opened = SFileOpenFileEx(m_archive, spelt.c_str(), nullptr, flags, &file) == 1;
        if (it == m_files.end()) {
            if (opened) {
                SFileCloseFile(file);
                return Fail("a file that is not there opened for writing");
            }
            return true;
        }
        if (!opened)
            return Fail("the file does not open for writing");
        const Bytes old = it->second;
        Changed(name);
        // What it may hold afterwards: the old bytes (a refused write changes
        // nothing), the bytes of each write that succeeded.
        std::vector<Bytes> outcomes{old};
        bool ok = true;
        if (readFirst) {
            Bytes head(std::min<size_t>(readFirst, old.size()));
            uint32_t got = 0;
            if (!SFileReadFile(file, head.data(), static_cast<uint32_t>(head.size()), &got) || got != head.size() ||
                !std::equal(head.begin(), head.end(), old.begin())) {
                SFileCloseFile(file);
                return Fail("reading through the write handle did not give the old bytes");
            }
        }
        const Bytes data = s.data.Make();
        if (s.writes == 0) {
            // The size alone: the file as it was, emptied, or cut or grown
            // to that size.
            ok = System_Kapta::HSFileSetSize(file, s.data.size);
            Bytes resized = old;
            resized.resize(s.data.size, 0);
            outcomes.push_back(Bytes());
            outcomes.push_back(resized);
            for (const Bytes& b : outcomes)
                Version(name, b);
        } else if (s.inPlace) {
            std::vector<Bytes> writes;
            for (int i = 1; i < s.writes; ++i)
                writes.push_back(s.first.Make());
            writes.push_back(data);
            for (const Bytes& w : writes) {
                Version(name, w);
                if (s.setSize || w.size() > outcomes.back().size())
                    ok = System_Kapta::HSFileSetSize(file, static_cast<int64_t>(w.size()));
                ok = ok && System_Kapta::HSFileWrite(file, w.data(), 0, static_cast<int32_t>(w.size()));
                if (!ok)
                    break;
                outcomes.push_back(w);
            }
        } else {
            Version(name, data);
            if (s.setSize || data.size() > old.size())
                ok = System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size()));
            ok = ok && WriteAll(file, data, s.chunk);
            if (ok)
                outcomes.push_back(data);
        }
        const bool closed = Finished(file);
        if (ok && closed && s.writes > 0 && !data.empty()) {
            // Every call succeeded: the file is the last write's.
            return Settle(name, {&outcomes.back()});
        }
        // A handle that wrote no byte may leave the file as it was, or
        // empty, or at the size it set (its sums must be those of what it
        // holds, which the checks after the step see).
        if (ok && closed && data.empty())
            outcomes.push_back(Bytes());
        if (!ok || !closed)
            m_mayRollBack = true;
        std::vector<const Bytes*> allowed;
        for (auto o = outcomes.rbegin(); o != outcomes.rend(); ++o)
            allowed.push_back(&*o);
        return Settle(name, allowed);
    }

    bool RunRemoveWhileWriting(const Step& s, const std::string& name) {
        const bool stored = m_files.count(name) != 0;
        const Bytes data = s.data.Make();
        HSFILE file = nullptr;
        bool opened;
        if (stored) {
            const uint32_t flags = SFILE_OPEN_FILE_WRITE | (s.inPlace ? SFILE_OPEN_FILE_IN_PLACE : 0u);
            opened = SFileOpenFileEx(m_archive, name.c_str(), nullptr, flags, &file) == 1;
        } else {
            opened = SFileCreateFile(m_archive, name.c_str(), data.size(), StorageFlags(s.storage), &file);
        }
        if (!opened)
            return Fail("the write handle does not open");
        Version(name, data);
        Changed(name);
        // Whether the writes succeed or not, the name must end gone (or, for
        // a new file the removal did not find, be the file once closed).
        const size_t half = s.inPlace ? 0 : data.size() / 2;
        if (data.size() > BytesOf(name).size() || !stored)
            System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size()));
        if (half)
            System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(half));
        const int removed = System_SFile::RemoveFile(m_archive, name.c_str(), 0);
        if (stored && removed != System_SFile::k_RemovedFromArchive) {
            Finished(file);
            return Fail("the removal answered " + std::to_string(removed));
        }
        System_Kapta::HSFileWrite(file, data.data() + half, static_cast<int64_t>(half),
                                  static_cast<int32_t>(data.size() - half));
        Finished(file);
        // A new file not yet finished may not be found by the removal: then
        // it is the file once closed.
        if (!stored && removed != System_SFile::k_RemovedFromArchive) {
            Stored(name, s.storage);
            return Settle(name, {&data, nullptr});
        }
        return Settle(name, {nullptr});
    }

    const Bytes& BytesOf(const std::string& name) {
        static const Bytes k_None;
        auto it = m_files.find(name);
        return it == m_files.end() ? k_None : it->second;
    }

    bool RunReplaceTwice(const Step& s, const std::string& name) {
        const Bytes a = s.first.Make(), b = s.data.Make();
        const uint32_t flags = StorageFlags(s.storage) | Kapta::KPT_ADD_REPLACE;
        HSFILE fa = nullptr, fb = nullptr;
        if (!SFileCreateFile(m_archive, name.c_str(), a.size(), flags, &fa))
            return Fail("the first replacement cannot be created");
        Version(name, a);
        Changed(name);
        const bool second = SFileCreateFile(m_archive, name.c_str(), b.size(), flags, &fb);
        if (second)
            Version(name, b);
        bool ok = WriteAll(fa, a, 0);
        if (second)
            ok = WriteAll(fb, b, 0) && ok;
        if (!ok) {
            Finished(fa);
            if (second)
                Finished(fb);
            return Fail("writing a replacement failed");
        }
        // The replacement closed last is the file.
        if (!second) {
            Stored(name, s.storage);
            return Finished(fa) ? Settle(name, {&a}) : Fail("the replacement's close failed");
        }
        const bool firstClosedLast = s.lastFirst;
        bool closed = Finished(firstClosedLast ? fb : fa);
        closed = Finished(firstClosedLast ? fa : fb) && closed;
        if (!closed)
            return Fail("a replacement's close failed");
        Stored(name, s.storage);
        return Settle(name, {firstClosedLast ? &a : &b});
    }

    bool ReadThrough(Reader& reader, uint64_t at, uint32_t length) {
        const bool unchanged = m_generation[reader.name] == reader.generation && m_files.count(reader.name);
        const uint64_t size = reader.bytes.size();
        const uint64_t expected = at >= size ? 0 : std::min<uint64_t>(length, size - at);
        Bytes got(length);
        uint32_t count = 0;
        const bool read = SFileSetFilePointer(reader.file, static_cast<int64_t>(at)) &&
                          SFileReadFile(reader.file, got.data(), length, &count);
        const bool whole = read && count == expected &&
                           std::equal(got.begin(), got.begin() + count, reader.bytes.begin() + static_cast<long>(at));
        if (whole)
            return true;
        if (!read && !unchanged)
            return true;  // a file changed since the reader opened it may fail cleanly
        return Fail("reader on " + reader.name + (read ? " got " + std::to_string(count) + " bytes that are not the file's"
                                                       : " failed on a file nobody changed"));
    }

    bool CloseReader(Reader& reader) {
        const bool ok = ReadThrough(reader, 0, static_cast<uint32_t>(reader.bytes.size() + 1));
        SFileCloseFile(reader.file);
        reader = Reader();
        return ok;
    }

    bool WriteBack() {
        for (Reader& reader : m_readers)
            if (reader.file && !CloseReader(reader))
                return false;
        if (onWriteBack)
            onWriteBack(true);
        const bool closed = SFileCloseArchive(m_archive);
        m_archive = nullptr;
        if (onWriteBack)
            onWriteBack(false);
        if (!closed) {
            if (!m_mayRollBack)
                return Fail("the write-back failed");
            // Refused after a write failed half-way: the next open restores
            // the archive as the last write-back left it.
            m_files = m_committed;
            for (const auto& item : m_generation)
                Changed(item.first);
        }
        m_mayRollBack = false;
        if (!CheckOnDisk() || !OpenWritable())
            return false;
        m_committed = m_files;
        return true;
    }

    // Reads every name of the pool (and those of the model) through
    // `archive`, with its sums.
    bool CheckFiles(HSARCHIVE archive) {
        std::string what;
        return HoldsFiles(archive, m_files, true, &what) || Fail(what);
    }

    // The names write-back will store.
    // Every file named once, whatever the spelling its name was opened by.
    bool CheckListfile(const std::vector<std::string>& listed, const char* where) {
        std::set<std::string> expected;
        for (const auto& item : m_files)
            expected.insert(Variant(item.first));
        std::set<std::string> got;
        for (const std::string& name : listed)
            got.insert(Variant(name));
        if (got == expected && got.size() == listed.size())
            return true;
        std::string text = std::string("the listfile ") + where + " holds";
        for (const std::string& name : listed)
            text += " " + name;
        text += "; the files are";
        for (const std::string& name : expected)
            text += " " + name;
        return Fail(text);
    }

    static std::vector<std::string> Names(const uint8_t* text, size_t length) {
        std::vector<std::string> names;
        System_SFile::ForEachListedName(reinterpret_cast<const char*>(text), length, [&](size_t start, size_t n) {
            names.emplace_back(reinterpret_cast<const char*>(text) + start, n);
        });
        return names;
    }

    static uint64_t Cost(uint64_t size) { return size + 8 * (size / 4096 + 3) + 16 * (size / 4096 + 1); }
    static uint64_t Cost(const Files& files) {
        uint64_t cost = 0;
        for (const auto& item : files)
            cost += Cost(item.second.size());
        return cost;
    }

    // The bytes in use now (stored with their tables and MD5s): the files,
    // the runs of the last written-back files this session gave up (kept
    // until its write-back, which a restore would need), and the old
    // versions readers hold.
    uint64_t InUse() const {
        uint64_t used = Cost(m_files);
        for (const auto& item : m_committed) {
            auto it = m_files.find(item.first);
            if (it == m_files.end() || it->second != item.second)
                used += Cost(item.second.size());
        }
        for (const Reader& reader : m_readers)
            if (reader.file)
                used += Cost(reader.bytes.size());
        return used;
    }

    // The archive's size: in the session how far its bytes reach (its write
    // cursor), after a write-back the size its header gives. Space given up
    // is reused, never given back: the size follows the most bytes ever in
    // use, within twice that plus the largest file and the tables.
    bool CheckSize(const char* when, uint64_t size) {
        const bool afterWriteBack = size == ~0ull;
        uint8_t h[0x34] = {};
        if (FILE* f = std::fopen(m_path.c_str(), "rb")) {
            const size_t got = std::fread(h, 1, sizeof h, f);
            std::fclose(f);
            if (got < 32)
                return Fail("the archive's file has no header");
        }
        const uint64_t hashCount = System_SFile::Load32(h + System_SFile::k_HdrHashCount);
        const uint64_t blockCount = std::max<uint32_t>(System_SFile::Load32(h + System_SFile::k_HdrBlockCount), 64);
        if (size == ~0ull)
            size = m_format.version >= 2 ? System_SFile::Load64(h + System_SFile::k_HdrArchiveSize64)
                                         : System_SFile::Load32(h + System_SFile::k_HdrArchiveSize32);
        // Write-back keeps only live entries: the files, the listfile and
        // the attributes.
        const uint32_t entries = System_SFile::Load32(h + System_SFile::k_HdrBlockCount);
        if (afterWriteBack && entries > m_files.size() + 2)
            return Fail("the archive keeps " + std::to_string(entries) + " block entries for " +
                        std::to_string(m_files.size()) + " files");
        m_peak = std::max(m_peak, InUse());
        const uint64_t tables = 48 * (hashCount + blockCount) + 300 * NamePool().size() + 16 * 1024;
        const uint64_t bound = 2 * m_peak + m_largest + tables;
        if (size > bound)
            return Fail(std::string("the archive takes ") + std::to_string(size) + " bytes " + when +
                        ", more than the bound of " + std::to_string(bound) + " (at most " + std::to_string(m_peak) +
                        " bytes were in use)");
        return true;
    }

    bool CheckSession() {
        m_peak = std::max(m_peak, InUse());
        if (!checkEachStep)
            return true;
        if (!CheckFiles(m_archive))
            return false;
        System_SFile::Archive* archive = System_SFile::GetArchivePtr(m_archive, true);
        if (!archive)
            return Fail("the archive handle does not resolve");
        System_SFile::ByteVector text;
        archive->lock.Enter();
        if (archive->writeBack)
            System_SFile::BuildListfileText(archive, &text);
        archive->lock.Leave();
        const uint64_t extent = System_SFile::ArchiveExtent(archive);
        const bool prepared = archive->writeBack != nullptr;
        System_SFile::CloseArchive(archive);
        if (prepared && !CheckListfile(Names(text.data(), text.size()), "write-back would store"))
            return false;
        return CheckSize("in the session", extent);
    }

    // Opened alone, read-only: the files, the stored listfile, the size.
    bool CheckOnDisk() {
        if (Vestrane::File::IsFile((m_path + System_SFile::k_BackupSuffix).c_str()))
            return Fail("the backup is still there after the write-back");
        HSARCHIVE archive = nullptr;
        const uint32_t flags = m_format.checkMD5 ? SFILE_OPEN_CHECK_MD5 : 0u;
        if (!SFileOpenArchive(m_path.c_str(), 0, flags, &archive))
            return Fail("the archive does not open (error " + std::to_string(SFileGetLastError()) + ")");
        bool ok = CheckFiles(archive);
        Bytes text;
        HSFILE file = nullptr;
        if (ok && SFileOpenFileEx(archive, "(listfile)", nullptr, SFILE_FIND_INTERNAL, &file) == 1) {
            SFileCloseFile(file);
            ok = KaptaTest::ReadFile(archive, "(listfile)", &text) || Fail("the listfile does not read");
        }
        ok = ok && CheckListfile(Names(text.data(), text.size()), "on disk");
        SFileCloseArchive(archive);
        return ok && CheckSize("after write-back", ~0ull);
    }

    std::string m_path;
    Format m_format;
    Avoid m_avoid;
    // Names stored raw (the rest in sectors).
    std::set<std::string> m_raw;
    HSARCHIVE m_archive = nullptr;
    Files m_files;
    Files m_committed;
    // The most bytes in use so far, and the largest version written.
    uint64_t m_peak = 0;
    uint64_t m_largest = 0;
    std::map<std::string, uint64_t> m_generation;
    Reader m_readers[k_ReaderSlots];
    bool m_mayRollBack = false;
    bool m_stepIsReopen = false;
    std::string m_step;
    std::string m_failure;
};

// The files a sequence starts from.
inline Files InitialFiles(uint32_t seed) {
    Files files;
    files[NamePool()[0]] = Data{Kind::Text, 9000, seed * 7 + 1}.Make();
    files[NamePool()[5]] = Data{Kind::Random, 5000, seed * 7 + 2}.Make();
    return files;
}

} // namespace KaptaModel
