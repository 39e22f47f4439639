#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vokra::test {

// A fresh folder of its own under the system's temporary folder ($TMPDIR, else /tmp), named
// vokra_<label>_XXXXXX, for one test or benchmark; removed with everything in it when it goes,
// unless Keep() asked to leave it for a look after a failure. A folder that cannot be made ends
// the program with a message: no test can go on without it.
class TempFolder {
public:
    explicit TempFolder(const std::string& label);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Root() const { return _root; }
    std::filesystem::path Path(const std::string& name) const { return _root / name; }
    // The folder as text, for APIs that take strings.
    std::string Text() const { return _root.string(); }
    void Keep() { _keep = true; }

private:
    std::filesystem::path _root;
    bool _keep = false;
};

// Makes a folder the working directory for a scope, for what reads bare file names, and goes back
// to the one before when it ends.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder) : _before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(_before, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path _before;
};

}  // namespace vokra::test
