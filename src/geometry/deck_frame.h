#pragma once
// The frame of a Cartesian deck.  The calculation works in a frame of its
// own (internal coordinates put atom 1 at the origin and atom 2 on the x
// axis; " XYZ" centres the molecule); results meant for other programs are
// carried back into the frame the deck was typed in.

#include <vector>

#include "common/geometry_table.h"
#include "common/rigid_motion.h"

namespace quorb {

// The proper rigid motion that carries `from` onto `to` with the least sum
// of squared distances (quaternion fit).  Fewer than one point, or lists of
// different lengths, give the identity.
RigidMotion fitRigidMotion(const std::vector<Cartesian>& from, const std::vector<Cartesian>& to);

}  // namespace quorb
