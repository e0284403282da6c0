// A fresh temporary folder made the current directory for the object's life; the previous
// current directory is restored and the folder removed when it ends.
#pragma once

#include <filesystem>

#include "CTempDir.h"

class TempCurrentDir {
public:
    explicit TempCurrentDir(const std::string& prefix) : m_dir(prefix) {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
    }
    ~TempCurrentDir() { std::filesystem::current_path(m_previous); }
    TempCurrentDir(const TempCurrentDir&) = delete;
    TempCurrentDir& operator=(const TempCurrentDir&) = delete;

private:
    CTempDir m_dir;
    std::filesystem::path m_previous;
};
