// The session store under pressure: which session makes room, what is never dropped, clients
// against each other, sessions that store nothing, and the move to a new id at sign-in.
#include "host/session_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kestro::host {
namespace {

using namespace std::chrono_literals;

class StoreTest : public ::testing::Test {
 protected:
  // The store's clock, moved by hand.
  SessionStore::Clock Clock() {
    return [this] { return base_ + offset_.load(); };
  }
  void Advance(std::chrono::milliseconds d) { offset_ = offset_.load() + d; }

  // A visitor's first request: it stores `key`, so the session is kept. Returns its id.
  std::string Open(SessionStore& store, const std::string& address, std::string_view key = "k") {
    SessionStore::Lease lease = store.Acquire({}, address);
    lease.session().Set(key, Variant("1"));
    const std::optional<std::string> id = lease.Release();
    EXPECT_TRUE(id);
    Advance(10ms);
    return id.value_or("");
  }
  // The same visitor again, with its cookie.
  void Return(SessionStore& store, const std::string& id) {
    store.Acquire({id}).Release();
    Advance(10ms);
  }
  // A visitor who made a session and came back once with its cookie.
  std::string Returning(SessionStore& store, const std::string& address) {
    std::string id = Open(store, address);
    Return(store, id);
    return id;
  }
  // A person at the sign-in form: the code image stores the code in a new session.
  std::string LoadCode(SessionStore& store, const std::string& address) {
    return Open(store, address, kSignInCodeKey);
  }
  // An administrator who signed in: the session holds the user name.
  std::string SignedIn(SessionStore& store, const std::string& address) {
    std::string id = Open(store, address, kSignedInKey);
    Return(store, id);
    return id;
  }

 private:
  const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<std::chrono::milliseconds> offset_{0ms};
};

TEST_F(StoreTest, ANewSessionThatStoresNothingIsNotKept) {
  SessionStore store(10, Clock());
  SessionStore::Lease lease = store.Acquire({}, "10.0.0.1");
  EXPECT_TRUE(lease.is_new());
  EXPECT_FALSE(lease.Release());
  EXPECT_EQ(store.size(), 0u);
  // Nor one whose values all read as nothing: the public page empties a key on every view.
  SessionStore::Lease emptied = store.Acquire({}, "10.0.0.1");
  emptied.session().Set("upfile", Variant(""));
  emptied.session().Set("other", Variant());
  EXPECT_FALSE(emptied.Release());
  EXPECT_EQ(store.size(), 0u);
  // One that stores something is kept, and its id is handed out once.
  const std::string id = Open(store, "10.0.0.1");
  EXPECT_TRUE(store.Contains(id));
  EXPECT_FALSE(store.Acquire({id}).Release()) << "a returning session's cookie stays";
}

TEST_F(StoreTest, RoomIsMadeByRankThenByIdleTime) {
  // Everyone behind one address (as behind a proxy): they share the whole store, and its own
  // order decides.
  SessionStore store(5, Clock());
  const std::string admin = SignedIn(store, "a");
  const std::string code = LoadCode(store, "a");
  const std::string returning = Returning(store, "a");
  const std::string fresh_old = Open(store, "a");
  const std::string fresh_new = Open(store, "a");
  ASSERT_EQ(store.size(), 5u);

  // Each newcomer takes the place of the lowest-ranked session idle longest: the fresh ones first,
  // then the returning one. (Newcomers come back at once, so they rank as returning visitors.)
  for (const std::string& gone : {fresh_old, fresh_new, returning}) {
    SCOPED_TRACE(gone);
    Returning(store, "a");
    EXPECT_FALSE(store.Contains(gone));
    EXPECT_EQ(store.size(), 5u);
  }
  // However many returning visitors follow, a sign-in under way and an administrator stay.
  for (int i = 0; i < 50; ++i)
    Returning(store, "a");
  EXPECT_TRUE(store.Contains(code));
  EXPECT_TRUE(store.Contains(admin));
  // More sign-ins under way push out the returning visitors, then the oldest sign-in under way;
  // never the administrator.
  for (int i = 0; i < 3; ++i)
    LoadCode(store, "a");
  EXPECT_TRUE(store.Contains(code));
  for (int i = 0; i < 10; ++i)
    LoadCode(store, "a");
  EXPECT_FALSE(store.Contains(code));
  EXPECT_TRUE(store.SignedIn({admin}));
  EXPECT_EQ(store.size(), 5u);
}

TEST_F(StoreTest, ASessionInUseIsNeverDropped) {
  SessionStore store(3, Clock());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(Returning(store, "a"));
  {
    SessionStore::Lease busy = store.Acquire({ids[0]});  // the oldest, but in use
    Open(store, "a");
    EXPECT_TRUE(store.Contains(ids[0]));
    EXPECT_FALSE(store.Contains(ids[1]));
  }
  EXPECT_EQ(store.size(), 3u);
  // A store of signed-in sessions only takes a newcomer over its bound rather than drop one.
  SessionStore admins(2, Clock());
  const std::string first = SignedIn(admins, "a"), second = SignedIn(admins, "b");
  Open(admins, "c");
  EXPECT_TRUE(admins.Contains(first));
  EXPECT_TRUE(admins.Contains(second));
}

TEST_F(StoreTest, SignInsSucceedWhileAFullStoreKeepsGettingNewVisitors) {
  // A store of 200 filled by 400 returning sessions, then two visitors a second; some of them load
  // the code image and take three seconds to type before they post. Run once with the flood and
  // the visitors behind one address, once with the flood from an address of its own that goes on
  // making sessions holding a code, at a hundred a second, while the people type.
  for (const bool flood_goes_on : {false, true}) {
    SCOPED_TRACE(flood_goes_on ? "flood from its own address, going on" : "one address");
    SessionStore store(200, Clock());
    const std::string flood = flood_goes_on ? "198.51.100.7" : "203.0.113.1";
    const std::string people = "203.0.113.1";
    for (int i = 0; i < 400; ++i)
      Returning(store, flood);

    struct Typing {
      std::string id;
      std::chrono::milliseconds posts_at;
    };
    std::vector<Typing> typing;
    int posted = 0, signed_in = 0;
    std::chrono::milliseconds now = 0ms;
    for (int tick = 0; tick < 1000; ++tick, now += 10ms) {  // ten seconds in steps of 10 ms
      if (tick % 50 == 0 && tick < 600) {
        // A new visitor every half second; every third one signs in.
        const std::string id = LoadCode(store, people);
        if (tick % 150 == 0) typing.push_back({id, now + 3s});
      }
      if (flood_goes_on) LoadCode(store, flood);
      for (Typing& t : typing) {
        if (t.posts_at != now) continue;
        ++posted;
        if (store.Contains(t.id)) ++signed_in;
      }
      Advance(10ms);
    }
    EXPECT_EQ(posted, 4);
    EXPECT_EQ(signed_in, posted);
    EXPECT_LE(store.size(), 200u);
  }
}

TEST_F(StoreTest, OneClientFloodingMakesRoomFromItsOwnSessions) {
  SessionStore store(100, Clock());
  // Ninety visitors from ninety addresses, idle for a while.
  std::vector<std::string> others;
  for (int i = 0; i < 90; ++i)
    others.push_back(Returning(store, "10.0.1." + std::to_string(i)));
  Advance(10min);
  // One client makes a thousand sessions: it ends up with its share, the others keep theirs.
  std::vector<std::string> flood;
  for (int i = 0; i < 1000; ++i)
    flood.push_back(Returning(store, "192.0.2.66"));
  for (const std::string& id : others)
    EXPECT_TRUE(store.Contains(id));
  size_t held = 0;
  for (const std::string& id : flood)
    held += store.Contains(id);
  EXPECT_EQ(held, 10u);
  EXPECT_EQ(store.size(), 100u);
}

TEST_F(StoreTest, RoomComesFromTheClientHoldingTheMostThatMayBeDroppedThenByRankAndIdleTime) {
  SessionStore store(6, Clock());
  const std::string oldest = Open(store, "10.0.0.3");
  // Three signed-in administrators and a visitor behind one address: that client holds one
  // session that may be dropped, not four.
  std::vector<std::string> admins;
  for (int i = 0; i < 3; ++i)
    admins.push_back(SignedIn(store, "10.0.0.1"));
  const std::string visitor = Open(store, "10.0.0.1");
  const std::string code = LoadCode(store, "10.0.0.2");
  ASSERT_EQ(store.size(), 6u);

  // A second session of 10.0.0.2 makes it the client holding the most: room is made from its own,
  // though it is a sign-in under way and fresher visits of other clients are older.
  const std::string second = Open(store, "10.0.0.2");
  EXPECT_FALSE(store.Contains(code));
  const std::string third = Open(store, "10.0.0.2");
  EXPECT_FALSE(store.Contains(second));
  EXPECT_TRUE(store.Contains(oldest));
  EXPECT_TRUE(store.Contains(visitor));
  // Now every client holds one: the store's own order decides, and the visit idle longest goes.
  Open(store, "10.0.0.4");
  EXPECT_FALSE(store.Contains(oldest));
  EXPECT_TRUE(store.Contains(visitor));
  EXPECT_TRUE(store.Contains(third));
  for (const std::string& id : admins)
    EXPECT_TRUE(store.SignedIn({id}));
  EXPECT_EQ(store.size(), 6u);
}

TEST_F(StoreTest, APersonsSignInOutlastsAFloodFromAHundredClients) {
  SessionStore store(200, Clock());
  const std::string person = LoadCode(store, "192.0.2.1");
  // A hundred addresses load the code image a hundred times each, in turn.
  for (int round = 0; round < 100; ++round)
    for (int a = 0; a < 100; ++a)
      LoadCode(store, "10.1.0." + std::to_string(a));
  EXPECT_TRUE(store.Contains(person));
  EXPECT_EQ(store.size(), 200u);
}

TEST_F(StoreTest, AnIpv6Slash64IsOneClientAndAMappedIpv4AddressIsItsIpv4Address) {
  SessionStore store(10, Clock());
  const std::string person = LoadCode(store, "192.0.2.9");
  std::vector<std::string> visitors;
  for (int i = 1; i <= 5; ++i)
    visitors.push_back(Open(store, "198.51.100." + std::to_string(i)));
  // A thousand addresses of one /64 are one client: it keeps what the others leave.
  std::vector<std::string> flood;
  for (int i = 0; i < 1000; ++i)
    flood.push_back(LoadCode(store, "2001:db8:7:7:" + std::to_string(i % 10000) + "::1"));
  // The same from 198.51.100.1 written as IPv4-mapped IPv6: it shares that address's share.
  for (int i = 0; i < 1000; ++i)
    flood.push_back(LoadCode(store, "::ffff:198.51.100.1"));
  EXPECT_TRUE(store.Contains(person));
  for (size_t i = 1; i < visitors.size(); ++i)
    EXPECT_TRUE(store.Contains(visitors[i])) << i;
  EXPECT_FALSE(store.Contains(visitors[0])) << "its own client's flood outranks a mere visit";
  size_t held = 0;
  for (const std::string& id : flood)
    held += store.Contains(id);
  EXPECT_EQ(held, 5u);
  EXPECT_EQ(store.size(), 10u);
}

TEST_F(StoreTest, RenewalMovesTheValuesToANewIdAndTheOldOneNamesNothing) {
  SessionStore store(10, Clock());
  const std::string old_id = LoadCode(store, "a");
  Return(store, old_id);
  std::string new_id;
  {
    SessionStore::Lease lease = store.Acquire({old_id});
    lease.session().Set(kSignedInKey, Variant("admin"));
    lease.session().RenewID();
    // A request of the old id that arrives meanwhile waits for this one...
    auto waiting = std::async(std::launch::async, [&] {
      SessionStore::Lease late = store.Acquire({old_id}, "a");
      return std::make_pair(late.is_new(), TextOf(late.session().Get(kSignedInKey)));
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    const std::optional<std::string> given = lease.Release();
    ASSERT_TRUE(given);
    new_id = *given;
    // ...and then gets a session of its own, not the signed-in one.
    const auto [is_new, admin] = waiting.get();
    EXPECT_TRUE(is_new);
    EXPECT_EQ(admin, "");
  }
  EXPECT_NE(new_id, old_id);
  EXPECT_TRUE(IsSessionIdShape(new_id));
  EXPECT_FALSE(store.Contains(old_id));
  EXPECT_FALSE(store.SignedIn({old_id}));
  EXPECT_TRUE(store.SignedIn({new_id}));
  EXPECT_EQ(TextOf(store.Get(new_id, kSignInCodeKey).value_or(Variant())), "1");
  EXPECT_EQ(store.size(), 1u);
  // Asking again later renews again; a session that does not ask keeps its id.
  EXPECT_FALSE(store.Acquire({new_id}).Release());
  EXPECT_TRUE(store.Contains(new_id));
}

TEST_F(StoreTest, ManyThreadsVisitSignInAndRenewWhileTheStoreIsFull) {
  // For ThreadSanitizer as much as for the bound: requests of new and returning sessions from many
  // clients, renewals and sweeps at once, on a store that must make room all the time.
  SessionStore store(50, Clock());
  const std::string admin = SignedIn(store, "192.0.2.1");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < 400; ++i) {
        const std::string address = "10.2." + std::to_string(t) + "." + std::to_string(i % 7);
        SessionStore::Lease lease = store.Acquire(mine, address);
        lease.session().Set(i % 3 ? kSignInCodeKey : std::string_view("k"), Variant("1"));
        if (i % 50 == 0) lease.session().RenewID();
        if (const std::optional<std::string> id = lease.Release()) mine.assign(1, *id);
        if (i % 100 == 0) store.Sweep();
        store.SignedIn({admin});
        Advance(1ms);
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_LE(store.size(), 50u);
  EXPECT_TRUE(store.SignedIn({admin}));
}

}  // namespace
}  // namespace kestro::host
