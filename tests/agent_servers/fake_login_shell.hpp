#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orbitdesk::agent::servers::test {

inline void write_executable(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// A stand-in for the user's login shell: it runs its "-c" script as /bin/sh would, after
// putting a folder of its own on PATH, as a profile does.
inline std::filesystem::path fake_login_shell(const std::filesystem::path& folder,
                                              const std::filesystem::path& tools,
                                              const std::string& before = {}) {
    const auto shell = folder / "fake-shell";
    write_executable(shell, "#!/bin/sh\n" + before + "echo 'profile noise'\nPATH=\"" + tools.string() +
                                ":$PATH\"\nexport PATH\nexec /bin/sh -c \"$2\"\n");
    return shell;
}

}  // namespace orbitdesk::agent::servers::test
