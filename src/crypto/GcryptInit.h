// libgcrypt's one-time set-up for the Windows backends (CSha256_gcrypt.cpp and the key
// files): the version check and the end of initialisation, which the library needs before
// any other call. Thread-safe; nothing throws.
#pragma once

// Whether libgcrypt is ready; the first call sets it up.
bool GcryptReady();
