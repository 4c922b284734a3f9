// A console record for unit tests that keeps normal and error output apart and has no input.
#ifndef TESTS_CONSOLE_CAPTURE_H
#define TESTS_CONSOLE_CAPTURE_H

#include <string>

#include "CLS1.h"
#include "UTIL1.h"

namespace capture {

inline std::string out;
inline std::string err;
inline void OutCh(uint8_t ch) { out.push_back(static_cast<char>(ch)); }
inline void ErrCh(uint8_t ch) { err.push_back(static_cast<char>(ch)); }
inline void NoIn(uint8_t *c) { *c = '\0'; }
inline bool NoKey(void) { return FALSE; }
inline const CLS1_StdIOType io = {NoIn, OutCh, ErrCh, NoKey};

}  // namespace capture

#endif
