// Tables of the HANDHELD look shared by its description and its operator code.
#pragma once

namespace sfx {

// The built-in operator styles by style number; 0 adds no style movement.
inline constexpr int kOperatorStyleCount = 7;
inline constexpr const char* operatorStyleNames[kOperatorStyleCount] = {
    "None", "Phone Vlog", "Walk & Talk", "Running", "Gimbal", "Car", "Shoulder Rig",
};

}  // namespace sfx
