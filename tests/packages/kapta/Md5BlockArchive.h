#pragma once
// Version-3 archives of the write-back tests' file sets with an MD5 per
// 4096 bytes of every file and table, built by hand with a listfile and no
// attributes.

#include <string>
#include <utility>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"

namespace KaptaTest {

// The image of such an archive of `files` as given, in their order, with a
// listfile naming them; empty when it cannot be built.
inline Bytes Md5BlockImage(std::vector<FileSpec> files) {
    ArchiveBuilder builder;
    builder.version = 3;
    builder.md5BlockSize = 4096;
    std::string names;
    for (const FileSpec& spec : files)
        names += spec.name + "\r\n";
    builder.files = std::move(files);
    FileSpec listfile;
    listfile.name = "(listfile)";
    listfile.data.assign(names.begin(), names.end());
    builder.files.push_back(listfile);
    return builder.Build();
}

// The same of `files`, those FlagsFor compresses stored as zlib sectors.
inline Bytes Md5BlockImage(const Contents& files) {
    std::vector<FileSpec> specs;
    for (const auto& item : files) {
        FileSpec spec;
        spec.name = item.first;
        spec.data = item.second;
        if (FlagsFor(item.first) & Kapta::KPT_COMPRESSED_SCOMP)
            spec.codecs = {{System_SComp::k_TypeZlib, 0}};
        specs.push_back(spec);
    }
    return Md5BlockImage(std::move(specs));
}

} // namespace KaptaTest
