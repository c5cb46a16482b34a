#pragma once

#include <string>

// `name` lower-cased as the system lower-cases its narrow names: CharLowerA on Windows; elsewhere
// the rules of Windows-1251 (A-Z, the Cyrillic capitals, and the other capitals of that code
// page), so that the same bytes give the same name on both. Other bytes stay as they are.
std::string lowerCaseName(std::string name);
