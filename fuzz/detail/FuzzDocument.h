#pragma once

// A small document model that uses every reading service of the documents
// library: nested objects, texts with attributes, numbers, identities and
// references, and blobs of bytes and packed booleans. The seed writer saves
// a sample of it; the document targets load anything into it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/SAXPersist.h"

namespace Vorpex::Fuzz::detail {

struct DocumentNode : VyrSAX::ISAXPersist {
  std::wstring Name;
  double Weight = 0;
  DocumentNode* Link = nullptr;                 // writing
  VyrSAX::ISAXReference* LinkRef = nullptr;     // reading: the id, then the object
  std::vector<bool> Flags;                      // blob: count, packed flags, bytes
  std::string Payload;
  bool HasBlob = false;
  std::string BlobName;                         // empty: an automatic name
  std::vector<std::unique_ptr<DocumentNode>> Children;  // writing only; read children are the reader's

  bool Write(VyrSAX::ISAXWriter& writer) override;
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override;
  void ResolveReferences(VyrSAX::ISAXReader& reader) override;
};

// The document's content handler: every "Node" becomes a node the reader owns.
struct DocumentRoot : VyrSAX::ISAXPersist {
  std::vector<std::unique_ptr<DocumentNode>> Nodes;  // writing

  bool Write(VyrSAX::ISAXWriter& writer) override;
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override;
};

// Three nodes with nested children, a reference cycle, texts that need
// escaping, and blobs of several sizes (one large enough for several
// buffers, one empty, one named).
std::unique_ptr<DocumentRoot> SampleDocument();

}  // namespace Vorpex::Fuzz::detail
