#pragma once

#include <QAccessible>

// The kit paints its own controls, so Qt cannot tell what they are. This installs one
// accessibility factory that gives every kit button (push, icon, switch, check box, radio entry,
// tab...) an interface with its visible label as name, its real role and a pressing default
// action. Kit widgets call install() when they are built; calling it again does nothing.
namespace KitAccessibility {

void install();

// Makes the factory serve buttons of `className` (the class's own meta-object name) with `role`.
// Widgets of classes derived from it are served too, unless they register a role of their own.
void registerButtonRole(const char *className, QAccessible::Role role);

} // namespace KitAccessibility
