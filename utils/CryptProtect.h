// CryptProtect: the protect/unprotect pair through which credential texts pass into and out of
// persistent storage. Authenticated encryption under a per-device key file. Any thread.
#pragma once

#include <string>

// Where the device key lives; default "/srv/telvora/crypt.key" (the player's initial directory).
// The key is made on the first cryptProtect when the file does not exist (mode 0600). Set before
// the first use; a later change forgets the key read so far.
void setCryptKeyFile(const std::string& path);
std::string cryptKeyFile();

// Stores the text in its protected, printable form. False (output empty) when no key could be
// read or made, or encryption failed.
bool cryptProtect(const std::string& text, std::string& out);
// Restores the text cryptProtect was given. False with the output empty when the stored form does
// not decrypt under the device key (key lost or replaced, tampering, garbage): never partial text.
bool cryptUnprotect(const std::string& stored, std::string& out);
// This library generates no keys: empties the output and returns false.
bool cryptGenRandomPSK(unsigned length, std::string& out);
