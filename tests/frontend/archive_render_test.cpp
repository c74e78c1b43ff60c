// Songs and patches opened out of archives and compressed files render the
// same bytes as the plain files.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sine_fixture.h"

namespace {
bool have(const char *tool) { return access(tool, X_OK) == 0; }

// Returns what the player writes to standard output. HOME points into the test directory, so the
// run does not pick up settings from the user's own home. A bad exit status is recorded as a
// failure, but the output is still returned.
std::string render(const std::string &dir, const std::string &cfg, const std::string &song) {
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Or", "-o", "-", song}, dir, {"HOME=" + dir});
    EXPECT_EQ(r.status, 0) << song << "\n" << r.err;
    return r.out;
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void sh(const std::string &dir, const std::string &command) {
    ProgramResult r = run_program("/bin/sh", {"-c", command}, dir);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}
}  // namespace

TEST(ArchiveRender, SongsFromArchivesAndCompressedFiles) {
    std::string dir = make_temp_dir("arc");
    std::string cfg = make_sine_setup(dir);
    std::string plain = render(dir, cfg, dir + "/a4.mid");
    // Without this check, renders that all came out empty would compare equal and pass.
    ASSERT_FALSE(plain.empty());

    // The tar file packs the directory, so its member is named sub/a4.mid, while the zip member
    // has no path.
    sh(dir, "mkdir -p sub && cp a4.mid sub/a4.mid && zip -q songs.zip a4.mid && tar czf songs.tar.gz sub "
            "&& gzip -c a4.mid > a4.mid.gz");
    EXPECT_EQ(render(dir, cfg, dir + "/songs.zip#a4.mid"), plain);
    EXPECT_EQ(render(dir, cfg, dir + "/songs.tar.gz#sub/a4.mid"), plain);
    EXPECT_EQ(render(dir, cfg, dir + "/a4.mid.gz"), plain);
    // An archive name alone expands to its members.
    EXPECT_EQ(render(dir, cfg, dir + "/songs.zip"), plain);
    if (have("/usr/bin/lha")) {
        // The second command runs only if the first form of the options is refused.
        sh(dir, "lha -aq songs.lzh a4.mid >/dev/null 2>&1 || lha a songs.lzh a4.mid >/dev/null");
        EXPECT_EQ(render(dir, cfg, dir + "/songs.lzh#a4.mid"), plain);
    } else {
        GTEST_LOG_(INFO) << "lha missing (Debian package jlha-utils): the .lzh case is not run";
    }
}

TEST(ArchiveRender, CompressedPatchFile) {
    std::string dir = make_temp_dir("gzpat");
    std::string cfg = make_sine_setup(dir);
    std::string plain = render(dir, cfg, dir + "/a4.mid");
    sh(dir, "gzip -c sine.pat > zsine.pat.gz");
    // This configuration maps program 0 of bank 0 to the gzip file, in place of the one that made
    // the reference render.
    write_file(dir + "/gz.cfg", "dir " + dir + "\nbank 0\n0 zsine.pat.gz\n");
    EXPECT_EQ(render(dir, dir + "/gz.cfg", dir + "/a4.mid"), plain);
}
