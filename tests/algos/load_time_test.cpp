/*
 * Checks that the plugin brings its image libraries in at load time, from two sides. One test
 * parses the plugin's ELF file on disk and looks for the libraries among its DT_NEEDED entries;
 * the other finds version functions in the running process and calls them. Nothing here opens a
 * library, so the second relies on the plugin being loaded already, with its dependencies' symbols
 * in global scope.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED entries of an ELF64 shared library on disk.
std::vector<std::string> NeededLibraries(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    // A missing, short or non-ELF64 file gives an empty list, which the caller has to treat as a
    // failure.
    if (file.size() < sizeof(Elf64_Ehdr)) return needed;
    Elf64_Ehdr header;
    memcpy(&header, file.data(), sizeof(header));
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return needed;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > file.size()) return needed;
    memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // For a dynamic section, sh_link is the index of the string table that its DT_NEEDED
        // values are offsets into.
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (size_t at = section.sh_offset; at + sizeof(Elf64_Dyn) <= section.sh_offset + section.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            memcpy(&entry, file.data() + at, sizeof(entry));
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < file.size())
                needed.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

TEST(LoadTimeLibraries, ThePluginNeedsEveryImageLibrary) {
    std::vector<std::string> needed = NeededLibraries(CAPBOKEH_PLUGIN_PATH);
    // Stops here on an unreadable plugin, which would otherwise show up as five missing libraries.
    ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << CAPBOKEH_PLUGIN_PATH;
    for (const char* library : {"libvophone_capture_depth.so", "libvophone_capture_bokeh.so",
                                "libvobokeh_mask.so", "libvoalgo_det_seg.so", "libvoalgo_depth.so"})
        EXPECT_NE(std::find(needed.begin(), needed.end(), library), needed.end()) << library;
}

// The library name needs its "lib" prefix and a dot, as the checks and test names are cut from it.
struct VersionCall {
    const char* library;
    const char* symbol;
};

class LoadTimeLibraryTest : public ::testing::TestWithParam<VersionCall> {};

// Loaded with the plugin (the test program does not link them), each answers its
// version call with its own name.
TEST_P(LoadTimeLibraryTest, AnswersItsVersionCall) {
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, GetParam().symbol));
    ASSERT_NE(version, nullptr) << GetParam().symbol;
    std::string text = version();
    std::string library = GetParam().library;
    // Searching from position 0 makes this a prefix match: "libvoalgo_depth" must open the text,
    // and whatever follows is ignored.
    EXPECT_EQ(text.rfind(library.substr(0, library.find('.')), 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadTimeLibraryTest,
    ::testing::Values(VersionCall{"libvobokeh_mask.so", "VoBokehMask_GetVersion"},
                      VersionCall{"libvoalgo_det_seg.so", "VoAlgoDetSeg_GetVersion"},
                      VersionCall{"libvoalgo_depth.so", "VoAlgoDepth_GetVersion"}),
    [](const ::testing::TestParamInfo<VersionCall>& info) {
        // gtest allows no dot in a test name: "libvoalgo_depth.so" has it at 15, so 12 characters
        // from 3 give "voalgo_depth".
        std::string name = info.param.library;
        return name.substr(3, name.find('.') - 3);
    });

}  // namespace
