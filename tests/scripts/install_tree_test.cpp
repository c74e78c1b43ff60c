// What the build and an install put on disk: no program or library may
// search the current folder for libraries (an empty or relative run-path
// entry), and the configurations land in the data directory the driver
// library searches last.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "script_fixture.h"

namespace {
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The programs and libraries under a folder.
std::vector<std::string> elf_files(const std::string &dir) {
    const ProgramResult r = run_program(
        "/bin/sh", {"-c", "find \"$0\" -type f \\( -perm -u+x -o -name '*.so' \\) "
                    "-exec sh -c 'head -c 4 \"$1\" | grep -q ELF && echo \"$1\"' _ {} \\;",
                    dir});
    return lines_of(r.out);
}

// The run-path entries of a file (RPATH and RUNPATH), empty ones kept.
std::vector<std::string> run_path_entries(const std::string &file) {
    const ProgramResult r = run_program("/bin/sh", {"-c", "readelf -d \"$0\"", file});
    std::vector<std::string> out;
    for (const std::string &line : lines_of(r.out)) {
        if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
        const size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string list = line.substr(open + 1, close - open - 1);
        size_t start = 0;
        for (;;) {
            const size_t colon = list.find(':', start);
            out.push_back(list.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return out;
}

// Every entry names a folder by an absolute path or relative to the file.
void expect_no_current_folder(const std::string &tree, size_t at_least) {
    const std::vector<std::string> files = elf_files(tree);
    EXPECT_GE(files.size(), at_least) << tree;
    for (const std::string &f : files)
        for (const std::string &entry : run_path_entries(f))
            EXPECT_TRUE(!entry.empty() && (entry[0] == '/' || entry.rfind("$ORIGIN", 0) == 0))
                << f << " searches \"" << entry << "\"";
}

bool have_readelf() { return run_program("/bin/sh", {"-c", "readelf --version"}).status == 0; }

TEST(InstallTree, NoRunPathSearchesTheCurrentFolder) {
    if (!have_readelf()) TEST_TOOL_MISSING("readelf is not installed (package binutils)");
    // The files that get a run path are checked by name, so a tree that
    // was never built cannot pass.
    for (const char *name : {"mcitalk", "liblarkspin.so"})
        EXPECT_FALSE(run_path_entries(std::string(LARKSPIN_BINARY_DIR) + "/" + name).empty()) << name;
    expect_no_current_folder(LARKSPIN_BINARY_DIR, 5);

    TempDir dest;
    const ProgramResult inst = run_program("/bin/sh", {"-c", "DESTDIR=\"$0\" \"$1\" --install \"$2\"", dest.path,
                                                       LARKSPIN_CMAKE_COMMAND, LARKSPIN_BINARY_DIR});
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    expect_no_current_folder(dest.path, 5);
    // The installed console finds its library from where it is installed.
    const std::vector<std::string> consoles = lines_of(run_program("/bin/sh", {"-c", "find \"$0\" -name mcitalk", dest.path}).out);
    ASSERT_EQ(consoles.size(), 1u);
    const ProgramResult talk = run_program(consoles[0], {}, dest.path, {}, "");
    EXPECT_EQ(talk.status, 0) << talk.err;
    EXPECT_EQ(talk.out, "MCI>");
}

TEST(InstallTree, ConfigurationsGoToTheDriversDataDirectory) {
    TempDir dest;
    const ProgramResult inst = run_program("/bin/sh", {"-c", "DESTDIR=\"$0\" \"$1\" --install \"$2\"", dest.path,
                                                       LARKSPIN_CMAKE_COMMAND, LARKSPIN_BINARY_DIR});
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    // The folder the library has built in, under the staging folder.
    const std::string data = dest.path + LARKSPIN_DATADIR;
    for (const char *name : {"larkspin.cfg", "freepats.cfg"})
        EXPECT_EQ(read_file(data + "/" + name), read_file(source_dir + "/data/" + name)) << name;
    EXPECT_NE(read_file(data + "/larkspin.cfg").find("\nsource freepats.cfg\n"), std::string::npos);
}
}  // namespace
