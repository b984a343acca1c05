#pragma once

#include "SqlDialect.h"

#include <QSqlDatabase>

// Brings the schema of a database up to the newest version, one numbered step at a time, each
// step in its own transaction. Returns the version reached; throws StoreError when a step fails.
int migrateSchema(QSqlDatabase &db, const SqlDialect &dialect);

// The newest schema version this build knows.
int latestSchemaVersion();
