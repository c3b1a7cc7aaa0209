#pragma once
// The window's colours and the minimum preview sizes. Everything that
// builds widgets uses these names, so the look stays one look.

namespace qv {

inline constexpr const char* BG = "#0e1014";
inline constexpr const char* SURFACE = "#171a21";
inline constexpr const char* SURFACE_2 = "#1e222c";
inline constexpr const char* BORDER = "#2c3140";
inline constexpr const char* BORDER_HOT = "#e23b32";
inline constexpr const char* TEXT = "#edf0f5";
inline constexpr const char* MUTED = "#8a91a3";
inline constexpr const char* ACCENT = "#2f9e8f";
inline constexpr const char* ACCENT_DIM = "#1f6b61";
inline constexpr const char* DANGER = "#e23b32";

inline constexpr const char* BADGE_BG = "#2a1514";      // Program badge
inline constexpr const char* PGM_HOST_BG = "#0a0c10";   // Program view host
inline constexpr const char* ON_ACCENT = "#041210";     // text on accent buttons
inline constexpr const char* DANGER_HOVER = "#b82e28";  // "Add & go on-air" hover
inline constexpr const char* ON_DANGER = "#fff";        // text on that button, highlighted menu entries
inline constexpr const char* TILE_BADGE_BG = "#000000";

inline constexpr int TILE_W_MIN = 160;
inline constexpr int TILE_H_MIN = 90;
inline constexpr int PGM_W_MIN = 320;
inline constexpr int PGM_H_MIN = 180;

}  // namespace qv
