#pragma once

#include "DatabaseTarget.h"
#include "Store.h"

#include <memory>

// Opens the database, creating a SQLite file and its folder when missing, and brings its schema
// up to date. Returns nullptr with a one-line reason on failure.
std::unique_ptr<Store> openStore(const DatabaseTarget &target, QString *error);
