#include "support/CPUnzip.h"

struct CPUnzip::Impl {};

CPUnzip::CPUnzip() : m_impl(std::make_unique<Impl>()) {}
CPUnzip::~CPUnzip() = default;

int CPUnzip::Unzip(const std::string&) { return 0; }

int UnzipArchive(const std::string& archivePath) {
    CPUnzip unzip;
    return unzip.Unzip(archivePath);
}
