// A fresh directory under /tmp for one test, removed with its contents.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the unique name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/larkspin-test-XXXXXX";
        path = mkdtemp(tmpl);
        // mkdtemp creates the directory for its owner alone; this lets other users enter and read
        // it.
        chmod(path.c_str(), 0755);
    }
    ~TempDir() {
        // With ec, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name, const std::string &content) const {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return p;
    }
};
