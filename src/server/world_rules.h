#pragma once

// The world's rules: what each message of a connection means. Greeting,
// login, entering a world, moving, chat and console messages, and who hears
// what; the sessions, the worlds and where each avatar stands. It sends
// through the connections and never touches a socket.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/scram.h"
#include "protocol/messages.h"
#include "server/address_allowances.h"
#include "server/block_text.h"
#include "server/connections.h"
#include "server/hearing_grid.h"
#include "server/login_waits.h"
#include "server/place_news.h"
#include "server/server_config.h"
#include "server/session_index.h"
#include "server/token_bucket.h"
#include "server/world_observer.h"

class WorldRules : public ConnectionEvents {
  public:
    WorldRules(const ServerConfig& config, Connections& connections, AddressAllowances& addresses);

    // An onlooker told of presence, said lines and console messages; null
    // for none. It must outlive the rules' use.
    void setObserver(WorldObserver* observer) { observer_ = observer; }

    void received(Connection& connection, const wire::Message& message) override;
    void leaving(Connection& connection) override;
    void closed(Connection& connection) override;
    void beforeWriting() override;
    void detached(Connection& connection) override;
    void resumed(Connection& connection) override;

  private:
    // A logged-in session; indexed by its connection's number.
    struct Avatar {
        Connection* connection = nullptr;  // null when the number holds no session
        int session = 0;
        int citizen = 0;
        bool bot = false;
        bool hearAll = false;
        TokenBucket chatLines, moves, entries;
        std::string name;        // as others see it
        std::string foldedName;  // the name in one letter case, to find a clash
        // Its AvatarArrived at its present position, made again after a
        // move only when a newcomer is to be told of it.
        std::string arrival;
        bool arrivalStale = true;
        std::size_t rosterAt = 0;  // where its arrival is in its place's roster
        int place = -1;            // index into places_; -1 when in no world
        int x = 0, y = 0, z = 0;
        NewsCursor news;  // how far it was told of its place's news
        // A kept session's: the token that resumes it (used once, then
        // replaced), and the client's lines taken and last told in Taken.
        std::string token;
        std::uint32_t postsTaken = 0;
        std::uint32_t postsTold = 0;
    };
    // What is remembered of a kept session that ended without being
    // resumed, to tell a client that comes back how many lines it lost.
    struct Ended {
        std::string token;
        int citizen = 0;
        int place = -1;
        std::uint32_t linesThen = 0;  // its place's lines when it ended
        // The numbers of the lines it was sent and had not acknowledged: a
        // client that comes back may have taken some without saying so.
        std::vector<std::uint32_t> linesKept;
        long long endedMs = 0;
    };
    // One hosted world and who is in it.
    struct Place {
        Place(std::string world, int hearingRange) : name(std::move(world)), grid(hearingRange) {}
        std::string name;
        std::vector<int> members;                     // numbers, in the order of login
        std::unordered_map<std::string, int> byName;  // folded name -> number
        HearingGrid grid;                             // where the members stand
        std::vector<int> hearAll;                     // members that hear every said line
        PlaceNews news;  // arrivals, departures and moves not yet told to all
        // What a newcomer is told of those already here: their arrivals, in
        // the order of members, made once and sent whole rather than
        // gathered member by member for every newcomer. Kept while members
        // only join at the end; a member's move is written over its arrival
        // at the next entry (its length never changes with the position);
        // anyone leaving or joining elsewhere than the end clears it, to be
        // made again at the next entry.
        BlockText roster;
        bool rosterKept = false;
        std::vector<int> movedSinceRoster;  // members stale in roster
        std::uint32_t linesSaid = 0;        // said and broadcast lines so far
    };

    // A login by proof of the password, between its two steps.
    struct Proving {
        wire::Message login;  // the Authenticate that began it
        scram::ServerExchange exchange;
    };

    void handleHello(Connection& connection, const wire::Message& message);
    void handleLogin(Connection& connection, const wire::Message& message);
    void handleAuthenticate(Connection& connection, const wire::Message& message);
    void handleProof(Connection& connection, const wire::Message& message);
    // Makes the connection a session, or refuses it with the first code
    // that applies; `worldProof` (the exchange's final message, for a login
    // by proof) goes out just before the reply to `request`.
    void completeLogin(Connection& connection, const wire::Message& login, int code,
                       wire::MessageType request, const std::string& worldProof);
    // What the world challenges a citizen it does not know with: the same
    // salt every time, as for a known one, and keys that no proof matches.
    // (With no citizen known there is nothing to tell apart.)
    scram::Verifier standInVerifier(int citizen) const;
    void handleEnter(Avatar& avatar, const wire::Message& message);
    void handleState(Avatar& avatar, const wire::Message& message);
    void handleChat(Avatar& avatar, const wire::Message& message);
    void handleConsole(Avatar& avatar, const wire::Message& message);
    // Kept sessions (world_sessions.cpp).
    void handleKeep(Connection& connection, Avatar* avatar);
    void handleResume(Connection& connection, Avatar* avatar, const wire::Message& message);
    void handleAck(Connection& connection, Avatar* avatar, const wire::Message& message);
    // Counts a line of a kept session and tells its client now and then.
    void notePost(Avatar& avatar);
    void tellTaken(Avatar& avatar);
    // A new token for the kept session, sent with what the world has taken
    // of its lines and the events numbered before those that follow.
    void sendSession(Avatar& avatar, std::uint32_t before);
    void rememberEnded(const Avatar& avatar);
    // Lines lost by the ended session to a client that took its first
    // `taken` events, or -1 when nothing is known of it.
    int linesLost(int session, const std::string& token, int citizen, std::uint32_t taken);
    // Forgets a logged-in session that stands in no world.
    void forget(Avatar& avatar);
    int loginCode(const Connection& connection, const wire::Message& message, bool proven) const;
    // A tourist holding the name a citizen enters under leaves the world.
    void giveWayToCitizen(Avatar& tourist, const Avatar& citizen);
    void refuseLogin(Connection& connection, const wire::Message& message, int code,
                     wire::MessageType request);
    // Uses one of the session's allowance and its address's for the action.
    bool allowed(Avatar& avatar, TokenBucket& own, AddressAllowances::Action action);
    // The other avatar of the place that has the avatar's name, or nullptr.
    Avatar* nameHolder(const Avatar& avatar, const Place& place);

    Avatar* avatarOf(const Connection& connection);
    // The avatar of `session` when it stands in `place` and is not being
    // dropped; nullptr otherwise.
    Avatar* inPlace(int session, int place);
    bool hears(const Avatar& listener, const Avatar& speaker) const;
    void leavePlace(Avatar& avatar);
    // The place's roster, brought up to date.
    const BlockText& roster(Place& place);
    void forgetRoster(Place& place);
    // Its arrival at the position it stands at now.
    void refreshArrival(Avatar& avatar);
    // Tells the avatar what it is yet to hear of its place's news, before
    // anything else is sent to it.
    void catchUp(Avatar& avatar);
    // Tells every member of the place all of its news.
    void deliverNews(Place& place);
    // Delivers the news at once when they would put much output on the
    // members: so that the output budget sees it while input is still read.
    void deliverWhenLarge(Place& place);

    void send(Avatar& avatar, const std::string& frame);
    void send(Connection& connection, const wire::Message& message);
    void reply(Connection& connection, wire::MessageType request, int code, int value = 0);
    void refuse(Connection& connection, wire::MessageType request, int code);

    const ServerConfig& config_;
    Connections& connections_;
    AddressAllowances& addresses_;
    LoginWaits loginWaits_;
    WorldObserver* observer_ = nullptr;
    std::size_t tourists_ = 0;  // logged-in tourists
    int nextSession_ = 1;
    std::vector<Avatar> avatars_;  // by connection number
    SessionIndex connectionOfSession_;
    std::vector<Place> places_;
    std::map<int, Ended> ended_;  // by session number
    std::map<int, Proving> proving_;  // by connection number
    std::string frame_;  // scratch for encoding
};
