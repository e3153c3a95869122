// Fuzz target: the DER module on arbitrary bytes. What the strict tree reader
// accepts is written back byte for byte, ReadOne accepts it too, and the
// platform's view reads the same element; a SET written from its children
// holds them in ascending order of their encodings; reading a certificate
// apart never reads outside the input, and its parts lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "der/der.h"
#include "platform/core/der.h"

namespace {

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> all) {
  return part.data() >= all.data() && part.data() + part.size() <= all.data() + all.size();
}

// ToElement is the element that writes `n` as WriteTree does.
fw::der::Element ToElement(const fw::der::Node& n) {
  fw::der::Element e{n.tag, n.cls, n.value, n.unusedBits};
  if (!n.children.empty()) {
    e.value.clear();
    for (const fw::der::Node& c : n.children) ToElement(c).AppendTo(&e.value);
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  fw::der::Node tree;
  if (fw::der::ReadTree(input, &tree)) {
    const fw::der::Bytes back = fw::der::WriteTree(tree);
    if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
    fw::der::Parsed one;
    if (!fw::der::ReadOne(input, tree.cls, tree.tag, &one) || one.whole.size() != size) {
      std::abort();
    }
    if (tree.tag < 31) {
      fw::plat::der::Reader view(data, size);
      fw::plat::der::Element e;
      if (!view.Next(&e) || e.size != size || !view.AtEnd()) std::abort();
    }
    if (tree.cls == fw::der::kConstructed && tree.tag == fw::der::kTagSet) {
      std::vector<fw::der::Element> parts;
      for (const fw::der::Node& c : tree.children) parts.push_back(ToElement(c));
      // Read back, the written SET holds every child once, in ascending order.
      const fw::der::Bytes set = fw::der::Set(parts).Encoded();
      fw::der::Node again;
      if (!fw::der::ReadTree(set, &again) || again.children.size() != tree.children.size()) {
        std::abort();
      }
      for (size_t i = 1; i < again.children.size(); ++i) {
        if (fw::der::WriteTree(again.children[i - 1]) > fw::der::WriteTree(again.children[i])) {
          std::abort();
        }
      }
    }
  }
  fw::der::CertificateParts parts;
  if (fw::der::ReadCertificate(input, &parts)) {
    for (auto part : {parts.tbs, parts.serial, parts.issuer, parts.subject, parts.validity,
                      parts.subjectPublicKeyInfo, parts.signatureAlgorithm}) {
      if (!Inside(part, input)) std::abort();
    }
  }
  fw::der::Reader lax(input);
  fw::der::Parsed e;
  while (lax.ReadAny(&e)) {
    if (!Inside(e.whole, input) || !Inside(e.value, e.whole)) std::abort();
    if (e.tag == fw::der::kTagOid) (void)fw::der::OidText(e.value);
  }
  return 0;
}
