#pragma once

#include "SqlDialect.h"

#include <QSqlDatabase>

// The newest schema version this build knows.
int latestSchemaVersion();

// Brings the schema of a database up to targetVersion, one numbered step at a time, each step in
// its own transaction. The server always goes to the newest; a test stops earlier to make the
// database an older server left. Returns the version reached; throws StoreError when a step fails.
int migrateSchema(QSqlDatabase &db, const SqlDialect &dialect, int targetVersion = latestSchemaVersion());
