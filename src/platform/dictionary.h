// "Scripting.Dictionary": values by text key, the keys in the order they were added.
//
// Keys compare exactly (binary compare). As the runtime did, reading the item of a missing key adds
// that key with an Empty value; Exists asks without adding.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace kestro {

class Dictionary : public Object {
 public:
  // Adds a new key; raises 457 when the key is already there.
  void Add(std::string_view key, Variant item);
  bool Exists(std::string_view key) const;
  // The item of `key`; a missing key is added with Empty.
  Variant& Item(std::string_view key);
  // Sets the item of `key`, adding the key when it is missing.
  void SetItem(std::string_view key, Variant item);
  // Removes one key; raises 32811 when it is not there.
  void Remove(std::string_view key);
  void RemoveAll();
  size_t Count() const { return entries_.size(); }
  // The keys, in the order in which they were added.
  std::vector<std::string> Keys() const;
  std::vector<Variant> Items() const;

 private:
  std::vector<std::pair<std::string, Variant>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace kestro
