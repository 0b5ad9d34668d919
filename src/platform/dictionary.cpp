// The dictionary: an insertion-ordered list with a hash index over it.
#include "platform/dictionary.h"

namespace kestro {

void Dictionary::Add(std::string_view key, Variant item) {
  std::string k(key);
  if (index_.count(k))
    Raise(457, "This key is already associated with an element of this collection");
  // size() is read before the append, so it is the position the new entry takes: the first key
  // maps to 0, the second to 1.
  index_.emplace(k, entries_.size());
  entries_.emplace_back(std::move(k), std::move(item));
}

bool Dictionary::Exists(std::string_view key) const {
  return index_.count(std::string(key)) > 0;
}

// The reference points into entries_, so adding or removing a key afterwards can leave it
// dangling; use it before the next change.
Variant& Dictionary::Item(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it != index_.end()) return entries_[it->second].second;
  Add(key, Variant());
  return entries_.back().second;
}

void Dictionary::SetItem(std::string_view key, Variant item) {
  Item(key) = std::move(item);
}

void Dictionary::Remove(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it == index_.end()) Raise(32811, "Element not found");
  const size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // The entries behind the gap have moved down one place, so their stored positions must follow:
  // removing position 1 of four turns 2 and 3 into 1 and 2. Without this, later lookups would
  // reach the wrong item.
  for (size_t i = at; i < entries_.size(); ++i)
    index_[entries_[i].first] = i;
}

void Dictionary::RemoveAll() {
  entries_.clear();
  index_.clear();
}

std::vector<std::string> Dictionary::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [k, v] : entries_)
    keys.push_back(k);
  return keys;
}

std::vector<Variant> Dictionary::Items() const {
  std::vector<Variant> items;
  items.reserve(entries_.size());
  for (const auto& [k, v] : entries_)
    items.push_back(v);
  return items;
}

}  // namespace kestro
