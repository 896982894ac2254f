/*
 * Builds a small graph of nodes, writes it, reads it back and compares the two. On reading,
 * Graph::StartElement makes a Node for each "Node" element and hands the reader over to it; the
 * node collects its own fields and registers its partner's id, which ResolveReferences later turns
 * into a pointer. The graph owns its nodes, and partners are plain pointers between them.
 * ExpectSameGraph therefore compares partners by position, not by address.
 */
#include "documents/tests/support/GraphTestSupport.h"

#include <gtest/gtest.h>

#include "documents/SAXBlob.h"
#include "documents/SAXReader.h"
#include "documents/ValueText.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX::testing {

bool Node::Write(ISAXWriter& writer) {
  SAXElementScope scope(&writer, L"Node");
  writer.WriteId(this);
  writer.WriteTextElement(L"Name", Name);
  writer.WriteDoubleElement(L"Weight", Weight, 17, false);
  writer.WriteReference(L"Partner", Partner);
  if (!HasPayload) return true;
  ISAXBlobWrite* blob = BlobName.empty() ? writer.CreateBlob() : writer.CreateBlob(BlobName);
  if (blob == nullptr) return false;
  std::unique_ptr<ISAXBlobWrite> owned(blob);  // ours until WriteBlobElement, also when a write throws
  MSAXStreamBinaryOut* stream = blob->GetStream();
  // The count goes ahead of the bits because the reader cannot tell from packed bits how many of
  // them are flags.
  const uint32_t count = static_cast<uint32_t>(Flags.size());
  stream->Write(&count, 4);
  stream->BeginBits();
  for (bool flag : Flags) stream->WriteBool(flag);
  stream->EndBits();
  stream->Write(Payload.data(), static_cast<int>(Payload.size()));
  // Released before the call, which takes the blob over, so that it is not deleted twice.
  blob = owned.release();
  return writer.WriteBlobElement(L"Payload", blob);
}

bool Node::StartElement(const std::wstring& name, ISAXReader& reader) {
  if (name == L"Name") {
    reader.GetText(Name);
  } else if (name == L"Weight") {
    MStreamTextIn in(reader.CurrentText());
    ExtractDouble(in, Weight);
  } else if (name == L"Partner") {
    MStreamTextIn in(reader.CurrentText());
    uint32_t id = 0;
    in >> id;
    // For now the pointer holds only the number of the id and must not be followed; ResolveId gets
    // it in ResolveReferences and puts the object in its place.
    PartnerRef = reinterpret_cast<ISAXReference*>(static_cast<uintptr_t>(id));
    reader.RegisterForResolve(this);
  } else if (name == L"Payload") {
    ISAXBlobRead* blob = nullptr;
    if (!reader.OpenBlob(blob)) {
      PayloadMissing = true;
      return true;
    }
    HasPayload = true;
    MSAXStreamBinaryIn* stream = blob->GetStream();
    uint32_t count = 0;
    stream->Read(&count, 4);
    stream->BeginBits();
    Flags.clear();
    // The count comes from the document, so the cap keeps a damaged one from filling memory.
    for (uint32_t i = 0; i < count && i < 100000; ++i) Flags.push_back(stream->ReadBool());
    stream->EndBits();
    char chunk[5000];
    for (int n; (n = stream->Read(chunk, sizeof chunk)) > 0;) Payload.append(chunk, n);
  }
  return true;
}

void Node::ResolveReferences(ISAXReader& reader) {
  if (reader.ResolveId(PartnerRef)) {
    Partner = dynamic_cast<Node*>(PartnerRef);
  } else {
    // An id that did not resolve is still a bare number here, so it is cleared; Partner stays
    // null.
    PartnerRef = nullptr;
  }
}

bool Graph::Write(ISAXWriter& writer) {
  for (const auto& node : Nodes) {
    if (!node->Write(writer)) return false;
  }
  if (LegacyObject != nullptr) {
    SAXElementScope scope(&writer, L"Legacy");
    // Gives the reference from LegacyReferrer an id to point at in the document, though
    // StartElement declines the element.
    writer.WriteId(LegacyObject.get());
  }
  return true;
}

bool Graph::StartElement(const std::wstring& name, ISAXReader& reader) {
  if (reader.GetDepth() == 0) {
    RootSeen = name;
    return true;
  }
  if (name == L"Node") {
    Nodes.push_back(std::make_unique<Node>());
    // The reader gets a plain pointer. It stays good as Nodes grows, because the vector moves the
    // owning pointers and not the nodes.
    reader.SetHandler(Nodes.back().get());
    return true;
  }
  return false;  // "Legacy" and anything unknown
}

std::unique_ptr<Graph> MakeGraph(bool withLegacy) {
  auto graph = std::make_unique<Graph>();
  const wchar_t* names[] = {L"alpha <&> \"quoted\"", L"b\u00e9ta \u2603", L"gamma", L"delta"};
  for (int i = 0; i < 4; ++i) {
    auto node = std::make_unique<Node>();
    node->Name = names[i];
    node->Weight = 0.1 * (i + 1) + 1e-12;
    graph->Nodes.push_back(std::move(node));
  }
  auto& n = graph->Nodes;
  n[0]->Partner = n[1].get();
  n[1]->Partner = n[0].get();
  n[3]->Partner = n[0].get();
  n[0]->HasPayload = true;
  n[0]->Flags = {true, false, true};
  n[0]->Payload = TestBytes(50000, 31, false);
  n[1]->HasPayload = true;  // an empty payload
  n[3]->HasPayload = true;
  // 70 flags fill no whole number of bytes, so the last byte of bits is partly used; 24 of them
  // are set (0, 3, up to 69).
  for (int i = 0; i < 70; ++i) n[3]->Flags.push_back(i % 3 == 0);
  n[3]->Payload = "xyz";
  if (withLegacy) {
    graph->LegacyObject = std::make_unique<Node>();
    // Without the legacy object this partner stays null, which is the graph's null reference.
    n[2]->Partner = graph->LegacyObject.get();
    graph->LegacyReferrer = n[2].get();
  }
  return graph;
}

void ExpectSameGraph(const Graph& expected, const Graph& actual) {
  ASSERT_EQ(actual.Nodes.size(), expected.Nodes.size());
  const auto indexOf = [](const Graph& graph, const Node* node) {
    for (size_t i = 0; i < graph.Nodes.size(); ++i) {
      if (graph.Nodes[i].get() == node) return static_cast<int>(i);
    }
    // -1 stands for no partner and -2 for one outside the graph, so the two do not compare equal.
    return node == nullptr ? -1 : -2;
  };
  for (size_t i = 0; i < expected.Nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const Node& e = *expected.Nodes[i];
    const Node& a = *actual.Nodes[i];
    EXPECT_EQ(a.Name, e.Name);
    EXPECT_DOUBLE_EQ(a.Weight, e.Weight);
    EXPECT_EQ(a.HasPayload, e.HasPayload);
    EXPECT_EQ(a.Flags, e.Flags);
    EXPECT_EQ(a.Payload, e.Payload);
    EXPECT_NE(a.IdSeen, 0u);
    // Its partner is the legacy object, -2 in the expected graph, which the loaded graph has no
    // node for.
    if (&e != expected.LegacyReferrer) {
      EXPECT_EQ(indexOf(actual, a.Partner), indexOf(expected, e.Partner));
    }
  }
}

std::unique_ptr<Graph> LoadGraph(const std::wstring& path) {
  auto graph = std::make_unique<Graph>();
  SAXReader reader;
  reader.Read(path, graph.get());
  return graph;
}

}  // namespace VyrSAX::testing
