// A folder made fresh under $TMPDIR (or /tmp) and removed with everything in it when the
// object is destroyed, read-only entries included. Not copyable. Path() has no trailing slash.
#pragma once

#include <string>

class CTempDir {
public:
    explicit CTempDir(const std::string& prefix = "u_test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};
