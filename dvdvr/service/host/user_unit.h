// Installing the service: a systemd user unit that runs VRHost with the same
// runtime home. Only the file is written or removed; systemd itself is not
// asked to do anything.
#pragma once

#include <string>

namespace vr::service {

// $XDG_CONFIG_HOME/systemd/user/VRHost.service (else ~/.config/...).
std::string UserUnitPath();
// The unit's text for the program, with the runtime home it is to use.
std::string UserUnitText(const std::string& program, const std::string& home);
bool WriteUserUnit(const std::string& program, const std::string& home);
// True when the unit is gone afterwards.
bool RemoveUserUnit();

}  // namespace vr::service
