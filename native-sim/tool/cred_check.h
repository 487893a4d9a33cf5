// Credential check of the pelk tool against a users file of crypt(3) hashes.
#pragma once

#include <string>

namespace orv::pelksim {

enum class CredVerdict { accepted, refused, unavailable };

// Checks user and password against the users file (lines "user:hash"). An unknown user costs
// as much as a wrong password. The password text is not kept; the caller wipes its own copy.
// message receives a text for the log that never contains the password.
CredVerdict credCheck(const std::string& usersFile, const std::string& user,
                      const std::string& password, std::string& message);

// Compares two texts in time that depends only on their lengths.
bool constTimeEqual(const std::string& a, const std::string& b);

}  // namespace orv::pelksim
