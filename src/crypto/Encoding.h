// Text forms of short binary values (keys, digests): standard base64 (RFC 4648 alphabet, '='
// padding) and lower-case hexadecimal. Pure functions; thread-safe; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One line, no line breaks.
std::string Base64Encode(const void* data, size_t size);
// Decodes text with its padding; blanks (space, tab, CR, LF) around it are ignored. False for
// any other character, a wrong length or padding, or more than maxBytes decoded bytes.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out, size_t maxBytes = 4096);

// Two lower-case hexadecimal digits per byte.
std::string HexEncode(const void* data, size_t size);
