// bus.cpp -- liblomari_bus: message envelopes carried by a NATS server
// (lomari/lomari_bus.h).  Core subjects go through plain publish and
// subscriptions; stream mode through a file-backed JetStream stream, an
// asynchronous publisher that resends what the server did not acknowledge
// (the message id makes a resend harmless), and a durable pull consumer
// whose envelopes are acknowledged after their handler returned.
//
// Received envelopes wait in the bus (core: a queue the client's delivery
// thread fills; stream: the envelope pulled last) until lomari_bus_receive()
// takes one on the caller's thread, checks it and hands it to the
// library's unmarshal of its message.
#include "lomari/lomari_bus.h"

#include <nats/nats.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lomari/lomari.h"
#include "lomari/lomari_catalogue.h"
#include "nkey.h"
#include "qel/rt_msg.h"

namespace {

using H = qel_handle_t *;
using U = uint32_t;
using Unmarshal = U (*)(H, U, uint64_t, void **, const uint8_t *, U, lomari_bus_handler_fn, U *);

struct MessageEntry {
    const char *name;
    const uint8_t *luid;
    Unmarshal unmarshal;
};

#define BUS_MESSAGE(n)                                                                                    \
    MessageEntry{#n, message_##n##_luid,                                                                 \
                 [](H h, U db, uint64_t ctx, void **m, const uint8_t *b, U len, lomari_bus_handler_fn fn, \
                    U *e) {                                                                               \
                     return n##_message_unmarshal(                                                        \
                         h, db, ctx, reinterpret_cast<n##_message **>(m), b, len,                         \
                         reinterpret_cast<void (*)(H, U, uint64_t, n##_message *, U *)>(fn), e);          \
                 }},
const MessageEntry kMessages[] = {LOMARI_FOR_EACH_MESSAGE(BUS_MESSAGE)};
#undef BUS_MESSAGE
constexpr size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];
constexpr U kEnvelopeMin = QEL_MSG_WIRE_HEADER_LEN + 16;
// Envelopes the core queue holds before it drops new ones (the client's
// own pending limit stops a slow receiver earlier for large envelopes).
constexpr size_t kQueueLimit = 1u << 16;

int message_index(const char *name) {
    for (size_t i = 0; i < kMessageCount; ++i)
        if (std::strcmp(kMessages[i].name, name) == 0) return int(i);
    return -1;
}

int message_by_luid(const uint8_t *luid) {
    for (size_t i = 0; i < kMessageCount; ++i)
        if (std::memcmp(kMessages[i].luid, luid, 16) == 0) return int(i);
    return -1;
}

std::string str(const char *s) { return s ? s : ""; }

bool plain_name(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

}  // namespace

struct lomari_bus {
    H h;
    U db;
    uint64_t id = 0;  // in the table of live buses (g_live)
    // Settings.
    std::string url, user, password, seed_file, ca, cert, key, name;
    std::string prefix;       // "" or "<platform>."
    std::string stream_name;  // "LOMARI" or "<PLATFORM>_LOMARI"
    bool stream = false;
    int64_t timeout_ms = 5000, ack_wait_ms = 30000;
    // Connection.
    natsOptions *opts = nullptr;
    natsConnection *nc = nullptr;
    jsCtx *js = nullptr;
    std::vector<natsSubscription *> subs;
    std::vector<bool> wanted = std::vector<bool>(kMessageCount, true);
    lomari_bus_handler_fn handlers[kMessageCount] = {};
    // Core mode: envelopes delivered by the client's thread.
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<natsMsg *> queue;
    uint64_t overflow = 0;
    // Stream mode: the envelope pulled, and publishes to send again.
    natsMsgList batch{nullptr, 0};
    int next = 0;
    std::vector<natsMsg *> resend;
    std::string id_base;
    uint64_t id_seq = 0;
    // Results.
    lomari_bus_stats_t stats{};
    lomari_bus_delivery_t last{};
    std::string error;

    ~lomari_bus();
    lomari_bus_status_t fail(lomari_bus_status_t st, const std::string &what, natsStatus s = NATS_OK);
    lomari_bus_status_t ensure_stream();
    lomari_bus_status_t drain_resends();
    lomari_bus_status_t take(natsMsg *m, uint64_t ctx);
    std::string subject_of(const char *message) const { return prefix + "lomari." + message; }
};

namespace {

// Removes secrets from a text: the password and any password written in a
// URL ("nats://user:secret@host").
std::string scrub(std::string text, const lomari_bus &b) {
    auto cut = [&text](const std::string &secret) {
        if (secret.empty()) return;
        for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
    };
    cut(b.password);
    for (size_t at = 0; (at = b.url.find("://", at)) != std::string::npos; at += 3) {
        const size_t start = at + 3, end = b.url.find_first_of("@,/", start);
        if (end == std::string::npos || b.url[end] != '@') continue;
        const size_t colon = b.url.find(':', start);
        if (colon != std::string::npos && colon < end) cut(b.url.substr(colon + 1, end - colon - 1));
    }
    return text;
}

lomari_bus_status_t status_of(natsStatus s, lomari_bus_status_t otherwise) {
    switch (s) {
    case NATS_CONNECTION_AUTH_FAILED:
    case NATS_NOT_PERMITTED:
        return LOMARI_BUS_ERR_AUTH;
    case NATS_SSL_ERROR:
        return LOMARI_BUS_ERR_TLS;
    case NATS_NO_SERVER:
        return LOMARI_BUS_ERR_CONNECT;
    case NATS_CONNECTION_CLOSED:
        return LOMARI_BUS_ERR_CLOSED;
    case NATS_NO_MEMORY:
        return LOMARI_BUS_ERR_NO_MEMORY;
    default:
        return otherwise;
    }
}

// The buses the client's threads may call back into, by number: a bus
// leaves the table before it is freed, and a callback runs holding the
// table's lock, so none touches a bus being closed.
std::mutex g_live_lock;
std::unordered_map<uint64_t, lomari_bus *> g_live;
uint64_t g_next_id = 0;

// Core mode: the client's delivery thread queues every envelope.
void on_message(natsConnection *, natsSubscription *, natsMsg *m, void *closure) {
    {
        std::lock_guard<std::mutex> live(g_live_lock);
        const auto it = g_live.find(reinterpret_cast<uintptr_t>(closure));
        if (it != g_live.end()) {
            lomari_bus &b = *it->second;
            std::lock_guard<std::mutex> g(b.lock);
            if (b.queue.size() < kQueueLimit) {
                b.queue.push_back(m);
                m = nullptr;
            } else {
                ++b.overflow;
            }
            b.arrived.notify_one();
        }
    }
    natsMsg_Destroy(m);
}

// Stream mode: a publish the server refused or did not answer is kept to
// be sent again (with its message id, so the stream stores it once).
void on_publish_error(jsCtx *, jsPubAckErr *pae, void *closure) {
    std::lock_guard<std::mutex> live(g_live_lock);
    const auto it = g_live.find(reinterpret_cast<uintptr_t>(closure));
    if (it == g_live.end()) return;  // the client frees the message
    lomari_bus &b = *it->second;
    std::lock_guard<std::mutex> g(b.lock);
    b.resend.push_back(pae->Msg);
    pae->Msg = nullptr;
}

}  // namespace

lomari_bus::~lomari_bus() {
    {
        std::lock_guard<std::mutex> live(g_live_lock);
        g_live.erase(id);
    }
    for (natsMsg *m : queue) natsMsg_Destroy(m);
    for (natsMsg *m : resend) natsMsg_Destroy(m);
    // Envelopes fetched but not taken go back to the stream at once.
    for (int i = next; i < batch.Count; ++i) natsMsg_Nak(batch.Msgs[i], nullptr);
    natsMsgList_Destroy(&batch);
    // Destroyed, not unsubscribed: a durable consumer outlives its receiver.
    for (natsSubscription *s : subs) natsSubscription_Destroy(s);
    if (nc) natsConnection_Close(nc);
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
    natsOptions_Destroy(opts);
    for (std::string *s : {&password, &url}) std::fill(s->begin(), s->end(), '\0');
}

lomari_bus_status_t lomari_bus::fail(lomari_bus_status_t st, const std::string &what, natsStatus s) {
    error = what;
    if (s != NATS_OK) {
        natsStatus ignored;
        const char *detail = nats_GetLastError(&ignored);
        error += ": ";
        error += detail && *detail ? detail : natsStatus_GetText(s);
    }
    error = scrub(error, *this);
    return st;
}

lomari_bus_status_t lomari_bus::ensure_stream() {
    jsStreamInfo *si = nullptr;
    jsErrCode jerr = jsErrCode(0);
    natsStatus s = js_GetStreamInfo(&si, js, stream_name.c_str(), nullptr, &jerr);
    jsStreamInfo_Destroy(si);
    if (s == NATS_OK) return LOMARI_BUS_OK;
    if (s != NATS_NOT_FOUND && jerr != JSStreamNotFoundErr)
        return fail(LOMARI_BUS_ERR_STREAM, "stream " + stream_name + " (does the server run with JetStream?)", s);
    const std::string subjects = prefix + "lomari.>";
    const char *list[] = {subjects.c_str()};
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = stream_name.c_str();
    cfg.Subjects = list;
    cfg.SubjectsLen = 1;
    cfg.Storage = js_FileStorage;
    jerr = jsErrCode(0);
    s = js_AddStream(&si, js, &cfg, nullptr, &jerr);
    jsStreamInfo_Destroy(si);
    if (s == NATS_OK || jerr == JSStreamNameExistErr) return LOMARI_BUS_OK;
    return fail(LOMARI_BUS_ERR_STREAM, "cannot create stream " + stream_name, s);
}

lomari_bus_status_t lomari_bus::drain_resends() {
    std::vector<natsMsg *> again;
    {
        std::lock_guard<std::mutex> g(lock);
        again.swap(resend);
    }
    // What cannot go yet (still disconnected) waits for the next turn.
    natsStatus s = NATS_OK;
    for (natsMsg *&m : again) {
        if (s == NATS_OK) s = js_PublishMsgAsync(js, &m, nullptr);
        if (s == NATS_OK) ++stats.republished;
    }
    std::lock_guard<std::mutex> g(lock);
    for (natsMsg *m : again)
        if (m) resend.push_back(m);
    if (s != NATS_OK && status_of(s, LOMARI_BUS_ERR_IO) == LOMARI_BUS_ERR_CLOSED)
        return fail(LOMARI_BUS_ERR_CLOSED, "publish again", s);
    return LOMARI_BUS_OK;
}

extern "C" {

lomari_bus_t *lomari_bus_open(qel_handle_t *h, uint32_t db, const lomari_bus_options_t *o) {
    auto *b = new (std::nothrow) lomari_bus;
    if (!b) return nullptr;
    b->h = h;
    b->db = db;
    {
        std::lock_guard<std::mutex> live(g_live_lock);
        b->id = ++g_next_id;
        g_live[b->id] = b;
    }
    if (!o) return b;
    b->url = str(o->url);
    b->user = str(o->user);
    b->password = str(o->password);
    b->seed_file = str(o->nkey_seed_file);
    b->ca = str(o->tls_ca);
    b->cert = str(o->tls_cert);
    b->key = str(o->tls_key);
    b->name = str(o->name);
    b->stream = o->stream != 0;
    if (o->timeout_ms > 0) b->timeout_ms = o->timeout_ms;
    if (o->ack_wait_ms > 0) b->ack_wait_ms = o->ack_wait_ms;
    const std::string platform = str(o->platform);
    b->prefix = platform.empty() ? "" : platform + ".";
    b->stream_name = "LOMARI";
    if (!platform.empty()) {
        std::string up;
        for (char c : platform) up += char(std::toupper(static_cast<unsigned char>(c)));
        b->stream_name = up + "_LOMARI";
    }
    return b;
}

lomari_bus_status_t lomari_bus_connect(lomari_bus_t *b) {
    if (!b) return LOMARI_BUS_ERR_INVALID;
    if (b->nc) return b->fail(LOMARI_BUS_ERR_INVALID, "already connected");
    if (!b->prefix.empty() && !plain_name(b->prefix.substr(0, b->prefix.size() - 1)))
        return b->fail(LOMARI_BUS_ERR_INVALID, "a platform name has letters, digits, '-' and '_' only");
    if (b->url.empty()) return b->fail(LOMARI_BUS_ERR_INVALID, "no server URL");
    if (!b->password.empty() && b->user.empty())
        return b->fail(LOMARI_BUS_ERR_INVALID, "a password goes with a user name");
    if (b->cert.empty() != b->key.empty())
        return b->fail(LOMARI_BUS_ERR_INVALID, "a TLS certificate goes with its key");
    natsStatus s = natsOptions_Create(&b->opts);
    std::vector<std::string> urls;
    for (size_t at = 0; at <= b->url.size();) {
        const size_t end = std::min(b->url.find(',', at), b->url.size());
        if (end > at) urls.push_back(b->url.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char *> servers;
    for (const std::string &u : urls) servers.push_back(u.c_str());
    if (s == NATS_OK) s = natsOptions_SetServers(b->opts, servers.data(), int(servers.size()));
    if (s == NATS_OK) s = natsOptions_SetTimeout(b->opts, b->timeout_ms);
    if (s == NATS_OK && !b->name.empty()) s = natsOptions_SetName(b->opts, b->name.c_str());
    // A restarted server is found again: every 250 ms, for as long as it takes.
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(b->opts, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(b->opts, 250);
    // Stream mode pulls one envelope per request: each request goes out at
    // once rather than after the client's write coalescing (about 1 ms).
    if (s == NATS_OK && b->stream) s = natsOptions_SetSendAsap(b->opts, true);
    if (s == NATS_OK && !b->user.empty())
        s = natsOptions_SetUserInfo(b->opts, b->user.c_str(), b->password.empty() ? nullptr : b->password.c_str());
    for (std::string &u : urls) std::fill(u.begin(), u.end(), '\0');
    if (s != NATS_OK) return b->fail(status_of(s, LOMARI_BUS_ERR_INVALID), "connection options", s);
    if (!b->seed_file.empty()) {
        std::string pub, why;
        if (!lomari_bus_detail::user_public_key(b->seed_file.c_str(), pub, why))
            return b->fail(LOMARI_BUS_ERR_INVALID, b->seed_file + ": " + why);
        s = natsOptions_SetNKeyFromSeed(b->opts, pub.c_str(), b->seed_file.c_str());
        if (s != NATS_OK) return b->fail(LOMARI_BUS_ERR_INVALID, "NKey", s);
    }
    if (!b->ca.empty() || !b->cert.empty()) {
        s = natsOptions_SetSecure(b->opts, true);
        if (s == NATS_OK && !b->ca.empty()) s = natsOptions_LoadCATrustedCertificates(b->opts, b->ca.c_str());
        if (s == NATS_OK && !b->cert.empty())
            s = natsOptions_LoadCertificatesChain(b->opts, b->cert.c_str(), b->key.c_str());
        if (s != NATS_OK) return b->fail(LOMARI_BUS_ERR_TLS, "TLS files", s);
    }
    s = natsConnection_Connect(&b->nc, b->opts);
    if (s != NATS_OK) {
        b->nc = nullptr;
        return b->fail(status_of(s, LOMARI_BUS_ERR_CONNECT), "cannot connect", s);
    }
    if (!b->stream) return LOMARI_BUS_OK;
    std::random_device rd;
    char id[40];
    std::snprintf(id, sizeof id, "%08x%08x-", rd(), rd());
    b->id_base = id;
    jsOptions jo;
    jsOptions_Init(&jo);
    jo.Wait = b->timeout_ms;
    jo.PublishAsync.MaxPending = 4096;
    jo.PublishAsync.ErrHandler = on_publish_error;
    jo.PublishAsync.ErrHandlerClosure = reinterpret_cast<void *>(uintptr_t(b->id));
    s = natsConnection_JetStream(&b->js, b->nc, &jo);
    if (s != NATS_OK) return b->fail(LOMARI_BUS_ERR_STREAM, "stream context", s);
    return b->ensure_stream();
}

void lomari_bus_close(lomari_bus_t *b) {
    if (!b) return;
    if (b->nc) lomari_bus_flush(b);
    delete b;
}

const char *lomari_bus_subject(const lomari_bus_t *b, const char *message, char *buf, size_t len) {
    if (!b || !message || !buf || !len) return nullptr;
    std::snprintf(buf, len, "%s", b->subject_of(message).c_str());
    return buf;
}

lomari_bus_status_t lomari_bus_publish_raw(lomari_bus_t *b, const char *message, const void *data, uint32_t len) {
    if (!b || !message || (!data && len)) return LOMARI_BUS_ERR_INVALID;
    if (!b->nc) return b->fail(LOMARI_BUS_ERR_CLOSED, "not connected");
    const std::string subject = b->subject_of(message);
    natsStatus s;
    if (!b->stream) {
        s = natsConnection_Publish(b->nc, subject.c_str(), data, int(len));
    } else {
        if (lomari_bus_status_t st = b->drain_resends()) return st;
        natsMsg *m = nullptr;
        s = natsMsg_Create(&m, subject.c_str(), nullptr, static_cast<const char *>(data), int(len));
        const std::string id = b->id_base + std::to_string(++b->id_seq);
        jsPubOptions po;
        jsPubOptions_Init(&po);
        po.MsgId = id.c_str();
        if (s == NATS_OK) s = js_PublishMsgAsync(b->js, &m, &po);
        if (s != NATS_OK && m && s != NATS_INVALID_ARG) {
            // The connection broke under the publish: sent again by the
            // next publish or flush, once the client has reconnected.
            std::lock_guard<std::mutex> g(b->lock);
            b->resend.push_back(m);
            m = nullptr;
            s = NATS_OK;
        }
        natsMsg_Destroy(m);
    }
    if (s != NATS_OK) return b->fail(status_of(s, LOMARI_BUS_ERR_IO), "publish on " + subject, s);
    ++b->stats.published;
    return LOMARI_BUS_OK;
}

lomari_bus_status_t lomari_bus_publish(lomari_bus_t *b, const uint8_t *env, uint32_t len) {
    if (!b || !env) return LOMARI_BUS_ERR_INVALID;
    qel_msg_header_t hdr;
    U err = 0;
    if (len < kEnvelopeMin || !_qel_message_header_unmarshal(b->h, b->db, env, &hdr, len, &err) || hdr.length != len)
        return b->fail(LOMARI_BUS_ERR_ENVELOPE, "the " + std::to_string(len) +
                                                    " bytes are not one message envelope (header and length)");
    const int i = message_by_luid(env + QEL_MSG_WIRE_HEADER_LEN);
    if (i < 0) return b->fail(LOMARI_BUS_ERR_ENVELOPE, "the envelope's identifier is not a message's");
    return lomari_bus_publish_raw(b, kMessages[i].name, env, len);
}

lomari_bus_status_t lomari_bus_flush(lomari_bus_t *b) {
    if (!b) return LOMARI_BUS_ERR_INVALID;
    if (!b->nc) return b->fail(LOMARI_BUS_ERR_CLOSED, "not connected");
    if (!b->stream) {
        const natsStatus s = natsConnection_FlushTimeout(b->nc, b->timeout_ms);
        return s == NATS_OK ? LOMARI_BUS_OK : b->fail(status_of(s, LOMARI_BUS_ERR_IO), "flush", s);
    }
    // Waits for every acknowledgement; what the server refused or left
    // unanswered (a restart) is sent again, for up to six times the timeout.
    jsPubOptions po;
    jsPubOptions_Init(&po);
    po.MaxWait = b->timeout_ms;
    for (const int64_t end = nats_Now() + 6 * b->timeout_ms; nats_Now() < end;) {
        if (lomari_bus_status_t st = b->drain_resends()) return st;
        const natsStatus s = js_PublishAsyncComplete(b->js, &po);
        bool again;
        {
            std::lock_guard<std::mutex> g(b->lock);
            again = !b->resend.empty();
        }
        if (s == NATS_OK && !again) return LOMARI_BUS_OK;
        if (s != NATS_OK && s != NATS_TIMEOUT) return b->fail(status_of(s, LOMARI_BUS_ERR_IO), "flush", s);
        if (s == NATS_TIMEOUT) {
            natsMsgList pending{nullptr, 0};
            if (js_PublishAsyncGetPendingList(&pending, b->js) == NATS_OK) {
                std::lock_guard<std::mutex> g(b->lock);
                for (int i = 0; i < pending.Count; ++i) {
                    b->resend.push_back(pending.Msgs[i]);
                    pending.Msgs[i] = nullptr;
                }
            }
            natsMsgList_Destroy(&pending);
        } else {
            nats_Sleep(100);  // not reconnected yet
        }
    }
    return b->fail(LOMARI_BUS_ERR_IO, "the stream did not acknowledge every envelope");
}

lomari_bus_status_t lomari_bus_subscribe(lomari_bus_t *b, const lomari_bus_subscription_t *sub) {
    if (!b) return LOMARI_BUS_ERR_INVALID;
    if (!b->nc) return b->fail(LOMARI_BUS_ERR_CLOSED, "not connected");
    if (!b->subs.empty()) return b->fail(LOMARI_BUS_ERR_INVALID, "already subscribed");
    const lomari_bus_subscription_t none{};
    if (!sub) sub = &none;
    std::vector<std::string> subjects;
    if (sub->messages && sub->message_count) {
        b->wanted.assign(kMessageCount, false);
        for (size_t k = 0; k < sub->message_count; ++k) {
            const int i = sub->messages[k] ? message_index(sub->messages[k]) : -1;
            if (i < 0) return b->fail(LOMARI_BUS_ERR_INVALID, "unknown message '" + str(sub->messages[k]) + "'");
            if (!b->wanted[size_t(i)]) subjects.push_back(b->subject_of(kMessages[i].name));
            b->wanted[size_t(i)] = true;
        }
    } else {
        subjects.push_back(b->prefix + "lomari.*");
    }
    const std::string queue = str(sub->queue);
    if (!queue.empty() && !plain_name(queue))
        return b->fail(LOMARI_BUS_ERR_INVALID, "a queue name has letters, digits, '-' and '_' only");
    if (!b->stream) {
        void *closure = reinterpret_cast<void *>(uintptr_t(b->id));
        for (const std::string &subject : subjects) {
            natsSubscription *s = nullptr;
            const natsStatus st =
                queue.empty() ? natsConnection_Subscribe(&s, b->nc, subject.c_str(), on_message, closure)
                              : natsConnection_QueueSubscribe(&s, b->nc, subject.c_str(), queue.c_str(), on_message, closure);
            if (st != NATS_OK) return b->fail(status_of(st, LOMARI_BUS_ERR_IO), "subscribe to " + subject, st);
            // The bus's own queue bounds what waits; the client's limits stay generous.
            natsSubscription_SetPendingLimits(s, -1, 256 << 20);
            b->subs.push_back(s);
        }
        const natsStatus st = natsConnection_FlushTimeout(b->nc, b->timeout_ms);
        return st == NATS_OK ? LOMARI_BUS_OK : b->fail(status_of(st, LOMARI_BUS_ERR_IO), "subscribe", st);
    }
    // One durable consumer: on one subject, or on all and the unwanted
    // envelopes acknowledged unread.
    const std::string durable = queue.empty() ? "lomari" : queue;
    const std::string filter = subjects.size() == 1 ? subjects[0] : b->prefix + "lomari.>";
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = b->stream_name.c_str();
    so.Config.AckPolicy = js_AckExplicit;
    so.Config.AckWait = b->ack_wait_ms * 1000000;
    so.Config.MaxAckPending = 4096;
    natsSubscription *s = nullptr;
    jsErrCode jerr = jsErrCode(0);
    const natsStatus st = js_PullSubscribe(&s, b->js, filter.c_str(), durable.c_str(), nullptr, &so, &jerr);
    if (st != NATS_OK)
        return b->fail(status_of(st, LOMARI_BUS_ERR_STREAM), "durable consumer " + durable + " on " + filter, st);
    b->subs.push_back(s);
    return LOMARI_BUS_OK;
}

lomari_bus_status_t lomari_bus_set_handler(lomari_bus_t *b, const char *message, lomari_bus_handler_fn fn) {
    if (!b || !message) return LOMARI_BUS_ERR_INVALID;
    const int i = message_index(message);
    if (i < 0) return b->fail(LOMARI_BUS_ERR_INVALID, "unknown message '" + std::string(message) + "'");
    b->handlers[i] = fn;
    return LOMARI_BUS_OK;
}

}  // extern "C"

// Checks one envelope against its subject and its own header, dispatches
// it, and in stream mode acknowledges it (a dropped one is terminated: it
// would never decode).  Takes m.
lomari_bus_status_t lomari_bus::take(natsMsg *m, uint64_t ctx) {
    lomari_bus_delivery_t &d = last;
    d = lomari_bus_delivery_t{};
    std::snprintf(d.subject, sizeof d.subject, "%s", natsMsg_GetSubject(m));
    const auto *data = reinterpret_cast<const uint8_t *>(natsMsg_GetData(m));
    const int n = natsMsg_GetDataLength(m);
    d.length = U(n < 0 ? 0 : n);
    if (stream) {
        jsMsgMetaData *meta = nullptr;
        if (natsMsg_GetMetaData(&meta, m) == NATS_OK) {
            d.stream_sequence = meta->Sequence.Stream;
            d.deliveries = meta->NumDelivered;
        }
        jsMsgMetaData_Destroy(meta);
        const char *id = nullptr;
        if (natsMsgHeader_Get(m, "Nats-Msg-Id", &id) == NATS_OK && id)
            std::snprintf(d.msg_id, sizeof d.msg_id, "%s", id);
        if (d.deliveries > 1) ++stats.redelivered;
    }
    ++stats.received;
    const std::string base = prefix + "lomari.";
    const char *subject_name = std::strncmp(d.subject, base.c_str(), base.size()) == 0 ? d.subject + base.size() : "";
    qel_msg_header_t hdr;
    U err = 0;
    int i = -1;
    if (d.length < kEnvelopeMin)
        d.dropped = "shorter than an envelope";
    else if (!_qel_message_header_unmarshal(h, db, data, &hdr, d.length, &err))
        d.dropped = "not an envelope header, or a length beyond the bytes received";
    else if (hdr.length != d.length)
        d.dropped = "its header's length is not the bytes received";
    else if ((i = message_by_luid(data + QEL_MSG_WIRE_HEADER_LEN)) < 0)
        d.dropped = "not a message's identifier";
    else if (std::strcmp(kMessages[i].name, subject_name) != 0)
        d.dropped = "its message is not its subject's";
    bool skip = false;
    if (!d.dropped) {
        d.message = kMessages[i].name;
        if (!wanted[size_t(i)]) {
            skip = true;
        } else {
            void *msg = nullptr;
            err = 0;
            kMessages[i].unmarshal(h, db, ctx, &msg, data, d.length, handlers[i], &err);
            d.error = err;
            if (!msg) {
                d.dropped = "does not decode";
            } else {
                d.dispatched = 1;
                ++stats.dispatched;
                if (err == LOMARI_ERR_NO_HANDLER) ++stats.unhandled;
            }
        }
    }
    if (d.dropped) ++stats.dropped;
    natsStatus s = NATS_OK;
    if (stream) s = d.dropped && !skip ? natsMsg_Term(m, nullptr) : natsMsg_Ack(m, nullptr);
    natsMsg_Destroy(m);
    if (s != NATS_OK) return fail(status_of(s, LOMARI_BUS_ERR_IO), "acknowledge", s);
    return LOMARI_BUS_OK;
}

extern "C" {

lomari_bus_status_t lomari_bus_receive(lomari_bus_t *b, uint64_t ctx, int64_t timeout_ms) {
    if (!b) return LOMARI_BUS_ERR_INVALID;
    if (b->subs.empty()) return b->fail(LOMARI_BUS_ERR_INVALID, "not subscribed");
    if (!b->stream) {
        natsMsg *m = nullptr;
        {
            std::unique_lock<std::mutex> g(b->lock);
            if (!b->arrived.wait_for(g, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                     [b] { return !b->queue.empty(); }))
                return natsConnection_IsClosed(b->nc) ? b->fail(LOMARI_BUS_ERR_CLOSED, "connection closed")
                                                      : LOMARI_BUS_TIMEOUT;
            m = b->queue.front();
            b->queue.pop_front();
            // Envelopes the full queue refused count as dropped.
            b->stats.dropped += b->overflow;
            b->stats.received += b->overflow;
            b->overflow = 0;
        }
        return b->take(m, ctx);
    }
    if (b->next >= b->batch.Count) {
        natsMsgList_Destroy(&b->batch);
        b->batch = natsMsgList{nullptr, 0};
        b->next = 0;
        // One envelope per pull request: the client library (3.4) can
        // write past its list when a batch request meets a reconnection.
        jsErrCode jerr = jsErrCode(0);
        const natsStatus s = natsSubscription_Fetch(&b->batch, b->subs[0], 1, timeout_ms < 1 ? 1 : timeout_ms, &jerr);
        if (s == NATS_TIMEOUT) return LOMARI_BUS_TIMEOUT;
        if (s == NATS_CONNECTION_CLOSED || natsConnection_IsClosed(b->nc))
            return b->fail(LOMARI_BUS_ERR_CLOSED, "connection closed", s);
        if (s != NATS_OK) {
            // Disconnected or the server restarting: the caller comes back.
            b->fail(LOMARI_BUS_TIMEOUT, "fetch", s);
            nats_Sleep(std::min<int64_t>(timeout_ms, 100));
            return LOMARI_BUS_TIMEOUT;
        }
        if (b->batch.Count == 0) return LOMARI_BUS_TIMEOUT;
    }
    natsMsg *m = b->batch.Msgs[b->next];
    b->batch.Msgs[b->next++] = nullptr;
    return b->take(m, ctx);
}

const lomari_bus_delivery_t *lomari_bus_last(const lomari_bus_t *b) { return b ? &b->last : nullptr; }

void lomari_bus_get_stats(const lomari_bus_t *b, lomari_bus_stats_t *out) {
    if (!b || !out) return;
    *out = b->stats;
}

const char *lomari_bus_error(const lomari_bus_t *b) { return b ? b->error.c_str() : "no bus"; }

const char *lomari_bus_status_text(lomari_bus_status_t s) {
    switch (s) {
    case LOMARI_BUS_OK: return "done";
    case LOMARI_BUS_TIMEOUT: return "nothing arrived in time";
    case LOMARI_BUS_ERR_INVALID: return "invalid argument or option";
    case LOMARI_BUS_ERR_CONNECT: return "no server reached";
    case LOMARI_BUS_ERR_AUTH: return "the server refused the credentials";
    case LOMARI_BUS_ERR_TLS: return "TLS failed";
    case LOMARI_BUS_ERR_IO: return "publishing, subscribing or flushing failed";
    case LOMARI_BUS_ERR_STREAM: return "the stream or its consumer is unavailable";
    case LOMARI_BUS_ERR_CLOSED: return "the connection is closed";
    case LOMARI_BUS_ERR_ENVELOPE: return "not one message envelope";
    case LOMARI_BUS_ERR_NO_MEMORY: return "out of memory";
    }
    return "unknown status";
}

}  // extern "C"
