// Creation of nodes by class name: every node class can be made without
// arguments (no parent, its default name and comment) from the name that
// GetClassName answers. The framework's classes are known from the start;
// declared classes enrol themselves with VR_ND_REGISTER (nd_declare.h).
#pragma once

#include <memory>
#include <string_view>

#include "dvdvr/engine/VRIfo/navi_data_node.h"

namespace vr::ifo {

using NodeCreator = std::unique_ptr<CNaviDataRoot> (*)();

// Enrols a class; answers false when the name is already taken.
bool RegisterNodeClass(const char* className, NodeCreator create);

// A new node of the named class, or null for an unknown name.
std::unique_ptr<CNaviDataRoot> CreateNodeByClassName(std::string_view className);

}  // namespace vr::ifo
