#pragma once

#include <memory>
#include <string>
#include <vector>

#include "documents/SAXPersist.h"

namespace VyrSAX::testing {

// A small object graph for document round trips: nodes with a name, a
// weight, a reference to another node, and an optional blob of packed flags
// followed by bytes.
struct Node : ISAXPersist {
  std::wstring Name;
  double Weight = 0;
  Node* Partner = nullptr;
  ISAXReference* PartnerRef = nullptr;  // while reading: the id, then the object
  bool HasPayload = false;
  std::vector<bool> Flags;
  std::string Payload;
  std::string BlobName;  // empty: an automatic name
  uint32_t IdSeen = 0;
  bool PayloadMissing = false;  // OpenBlob answered false

  bool Write(ISAXWriter& writer) override;
  bool StartElement(const std::wstring& name, ISAXReader& reader) override;
  void ResolveReferences(ISAXReader& reader) override;
  void OnId(uint32_t id) override { IdSeen = id; }
};

// The document root: nodes, and an element the reader declines ("Legacy")
// holding the identity of an object written nowhere else.
struct Graph : ISAXPersist {
  std::vector<std::unique_ptr<Node>> Nodes;
  Node* LegacyReferrer = nullptr;  // its Partner is written only inside "Legacy"
  std::unique_ptr<Node> LegacyObject;
  std::wstring RootSeen;

  bool Write(ISAXWriter& writer) override;
  bool StartElement(const std::wstring& name, ISAXReader& reader) override;
};

// Four nodes with a cycle, a null reference, blobs of several sizes and
// texts that need escaping.
std::unique_ptr<Graph> MakeGraph(bool withLegacy);
// Compares contents, references by node index.
void ExpectSameGraph(const Graph& expected, const Graph& actual);
// Reads the document at `path` into a new graph.
std::unique_ptr<Graph> LoadGraph(const std::wstring& path);

}  // namespace VyrSAX::testing
