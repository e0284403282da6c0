// The files that hold a private key, for both crypto backends: read whole with a size cap,
// written once into a new owner-only file, and key bytes wiped from memory after use.
// Stateless; thread-safe; errors are results with a one-line reason naming the file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A PEM Ed25519 key is about 120 bytes; anything much larger is not one.
inline constexpr size_t kMaxKeyFileSize = size_t{64} * 1024;

// Reads the file whole; false (data empty and wiped) when missing, unreadable or larger than
// kMaxKeyFileSize.
bool ReadKeyFile(const std::string& path, std::vector<char>& data, std::string& error);
// Writes data into a new file of mode 0600 (CreateSecretFile); an existing file (or link) of
// that name is an error and stays as it was; a half-written file is removed.
bool WriteKeyFile(const std::string& path, const void* data, size_t size, std::string& error);
// Overwrites size bytes with zeros in a way the compiler keeps.
void WipeBytes(void* data, size_t size);
