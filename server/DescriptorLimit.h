#pragma once

// The process's limit on open file descriptors. Every connection holds one, so the connection
// cap must stay below it: past it, new connections would wait unaccepted instead of being
// refused.
namespace descriptorLimit {

// Raises the soft limit to the hard limit where allowed; returns the soft limit now in force
// (-1 when the platform has none).
long raise();

} // namespace descriptorLimit
