// A fresh temporary folder made the current directory for the object's life; the previous
// current directory is restored and the folder removed when it ends.
#pragma once

#include <string>

#include "CTempDir.h"
#include "TestUtil.h"

class CTempCurrentDir {
public:
    explicit CTempCurrentDir(const std::string& prefix) : m_dir(prefix), m_cwd(m_dir.Path()) {}

    const std::string& Path() const { return m_dir.Path(); }

private:
    CTempDir m_dir;
    testutil::ScopedCwd m_cwd;
};
