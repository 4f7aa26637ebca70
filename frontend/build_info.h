// The fixed build texts of the banner and the preset script variables.
#pragma once

namespace skarvel::frontend {

inline constexpr char kBuildNumber[] = "1082";
inline constexpr char kBuildDate[] = "Jan 28 2022";
#if SKARVEL_AVX512
inline constexpr char kBuildTime[] = "20:03:29";
inline constexpr char kInstructionSetWord[] = "AVX-512";
#else
inline constexpr char kBuildTime[] = "20:02:54";
inline constexpr char kInstructionSetWord[] = "AVX2";
#endif

}  // namespace skarvel::frontend
