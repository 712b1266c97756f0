// The "database" entry of the plugin binary: the database service layer's GRPCDatabasePlugin
// presented as a plugin entry of the plugin host protocol. Made once at start, then only read.
#ifndef DATABASE_ENTRY_H_
#define DATABASE_ENTRY_H_

#include <memory>

#include "base/result.h"
#include "dbplugin/database.h"
#include "rpc/plugin_set.h"

// The plugin sets of both protocol versions: version 5 serves `instance` (made by the caller
// with the factory at start); version 6 makes one instance per multiplexing id with `factory`.
// Engine calls run on at most `max_workers` threads.
rpc::VersionedPluginSets DatabasePluginSets(std::shared_ptr<dbplugin::Database> instance,
                                            dbplugin::Factory factory, size_t max_workers);

#endif  // DATABASE_ENTRY_H_
