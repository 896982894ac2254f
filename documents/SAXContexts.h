#pragma once

#include "documents/SAXPersist.h"

// Context kinds a writer or reader may be given. The application implements
// them; this library only tests for them: a database context makes the writer
// core choose the SQLite container, an incremental one is refused by the
// simple save.
namespace SAXContexts {

class ISAXDatabaseContext : public VyrSAX::ISAXContext {};

class ISAXIncrementalDatabaseContext : public ISAXDatabaseContext {};

}  // namespace SAXContexts
