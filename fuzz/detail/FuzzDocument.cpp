/*
 * Saves a tree of nodes as XML elements with optional blobs, loads it back, and builds a sample
 * tree. Writing recurses from the root through each node's children and stops at the first
 * failure. Reading is driven by element names: a nested node gets a new handler that the reader
 * owns, so Children stays empty on load. A link is first kept as a number and becomes an object
 * only when the reader later calls ResolveReferences.
 */
#include "fuzz/detail/FuzzDocument.h"

#include <algorithm>

#include "documents/SAXBlob.h"
#include "documents/ValueText.h"

namespace Vorpex::Fuzz::detail {

using VyrSAX::ISAXReader;
using VyrSAX::ISAXWriter;

bool DocumentNode::Write(ISAXWriter& writer) {
  VyrSAX::SAXElementScope scope(&writer, L"Node");
  writer.WriteId(this);
  writer.StartElement(L"Name");
  writer.WriteAttribute(L"lang", L"en");
  writer.WriteText(Name);
  writer.EndElement(L"Name");
  writer.WriteDoubleElement(L"Weight", Weight, 17, false);
  writer.WriteReference(L"Link", Link);
  if (HasBlob) {
    VyrSAX::ISAXBlobWrite* blob = BlobName.empty() ? writer.CreateBlob() : writer.CreateBlob(BlobName);
    if (blob == nullptr) return false;
    // Frees the blob if filling the stream throws; release gives it up just before the writer
    // receives it.
    std::unique_ptr<VyrSAX::ISAXBlobWrite> owned(blob);
    VyrSAX::MSAXStreamBinaryOut* stream = blob->GetStream();
    // Packed bits carry no length, so the count goes first. StartElement must read count, bits and
    // bytes in this same order.
    const uint32_t count = static_cast<uint32_t>(Flags.size());
    stream->Write(&count, 4);
    stream->BeginBits();
    for (bool flag : Flags) stream->WriteBool(flag);
    stream->EndBits();
    stream->Write(Payload.data(), static_cast<int>(Payload.size()));
    blob = owned.release();
    if (!writer.WriteBlobElement(L"Data", blob)) return false;
  }
  for (const auto& child : Children) {
    if (!child->Write(writer)) return false;
  }
  return true;
}

bool DocumentNode::StartElement(const std::wstring& name, ISAXReader& reader) {
  if (name == L"Node") {
    reader.SetOwnedHandler(new DocumentNode);
  } else if (name == L"Name") {
    reader.GetText(Name);
    std::wstring language;
    reader.GetAttribute(language, L"lang");
  } else if (name == L"Weight") {
    VyrSAX::MStreamTextIn in(reader.CurrentText());
    VyrSAX::ExtractDouble(in, Weight);
  } else if (name == L"Link") {
    VyrSAX::MStreamTextIn in(reader.CurrentText());
    uint32_t id = 0;
    in >> id;
    // Until ResolveReferences runs, this pointer holds the bare id and must not be dereferenced.
    LinkRef = reinterpret_cast<VyrSAX::ISAXReference*>(static_cast<uintptr_t>(id));
    reader.RegisterForResolve(this);
  } else if (name == L"Data") {
    VyrSAX::ISAXBlobRead* blob = nullptr;
    // A blob that cannot be opened is skipped and the load goes on.
    if (!reader.OpenBlob(blob)) return true;
    VyrSAX::MSAXStreamBinaryIn* stream = blob->GetStream();
    uint32_t count = 0;
    stream->Read(&count, 4);
    // No more flags than the blob can hold: the count is the file's word.
    const uint64_t room = uint64_t{static_cast<uint32_t>(std::max(stream->GetSize(), 0))} * 8;
    stream->BeginBits();
    Flags.clear();
    // With a size of 10 bytes, room is 80, so a count of a million still stops at 80 flags.
    for (uint64_t i = 0; i < count && i < room; ++i) Flags.push_back(stream->ReadBool());
    stream->EndBits();
    char chunk[4096];
    Payload.clear();
    // No payload length is stored, so everything left in the stream belongs to it.
    for (int n; (n = stream->Read(chunk, sizeof chunk)) > 0;) Payload.append(chunk, static_cast<size_t>(n));
    HasBlob = true;
  }
  return true;
}

void DocumentNode::ResolveReferences(ISAXReader& reader) {
  // Clearing a failed link keeps the raw id from being mistaken for an object.
  if (!reader.ResolveId(LinkRef)) LinkRef = nullptr;
}

bool DocumentRoot::Write(ISAXWriter& writer) {
  for (const auto& node : Nodes) {
    if (!node->Write(writer)) return false;
  }
  return true;
}

bool DocumentRoot::StartElement(const std::wstring& name, ISAXReader& reader) {
  if (reader.GetDepth() == 0) return true;  // the document's root element
  if (name == L"Node") reader.SetOwnedHandler(new DocumentNode);
  return true;
}

std::unique_ptr<DocumentRoot> SampleDocument() {
  auto root = std::make_unique<DocumentRoot>();
  const wchar_t* names[] = {L"alpha <&> \"quoted\" 'single'", L"b\u00e9ta \u2603 \U0001F600", L"gamma"};
  for (int i = 0; i < 3; ++i) {
    auto node = std::make_unique<DocumentNode>();
    node->Name = names[i];
    node->Weight = 0.25 * (i + 1) + 1e-9;
    root->Nodes.push_back(std::move(node));
  }
  auto& n = root->Nodes;
  n[0]->Link = n[1].get();
  n[1]->Link = n[0].get();
  n[0]->HasBlob = true;
  n[0]->Flags = {true, false, true, true};
  // 37 is odd, so the bytes run through all 256 values before repeating; 9000 of them need at
  // least three 4096-byte chunks.
  for (int i = 0; i < 9000; ++i) n[0]->Payload += static_cast<char>((i * 37) & 0xFF);
  n[1]->HasBlob = true;  // empty
  n[2]->HasBlob = true;
  n[2]->BlobName = "named_blob";
  for (int i = 0; i < 40; ++i) n[2]->Flags.push_back(i % 3 == 0);
  n[2]->Payload = "xyz";
  auto child = std::make_unique<DocumentNode>();
  child->Name = L"child";
  child->Link = n[2].get();
  auto grandchild = std::make_unique<DocumentNode>();
  grandchild->Name = L"grandchild";
  // Taken before the move below; moving the unique_ptr leaves the node's address unchanged.
  grandchild->Link = child.get();
  child->Children.push_back(std::move(grandchild));
  n[2]->Children.push_back(std::move(child));
  return root;
}

}  // namespace Vorpex::Fuzz::detail
