// One private X server of 1280 x 1024 pixels and one Qt application on it for
// the whole test binary, at the scale factor the environment sets
// (QT_SCALE_FACTOR): ctest runs the screen tests once at each factor.
#pragma once

#include <string>

namespace zor::test {

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 1024;

// "" once the server and the application are up, else what failed.
const std::string& ScreenStartError();

}  // namespace zor::test
