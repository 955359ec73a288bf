#pragma once

#include "model/RtspSource.h"

#include <QByteArray>
#include <QList>
#include <QString>

// RTSP URLs as users type them and as devices keep them. A URL may carry a
// user name and password ("rtsp://user:pass@host/path", percent-encoded);
// they are split off on input, so that stored and logged URLs never hold
// them, and are put back only into the text handed to the demuxer. Error
// texts never repeat a URL's credentials. Pure; any thread.
namespace RtspUrl {

constexpr int MaxLength = 2048; // characters of one URL
constexpr int MaxStreams = 64;  // entries of one list (one device's channels)
constexpr int MaxSecret = 128;  // characters of a user name or password

// One URL split into its credential-free form and its credentials.
struct Split
{
    QString url; // "rtsp://host[:port]/path?query", scheme in lower case
    QString user;
    QString password;
    bool hasCredentials = false; // the URL had "user[:password]@"
};

// Splits one "rtsp://" or "rtsps://" URL. False, with *error, for text
// that is empty, too long, holds spaces or control characters, has another
// scheme, no host, a port outside 1..65535, a fragment, or a user name or
// password longer than MaxSecret or not valid percent-encoded UTF-8.
bool split(const QString &text, Split *out, QString *error);

// The text the demuxer opens: url with user and password percent-encoded
// into it (unchanged when both are empty). Never log it.
QByteArray withCredentials(const QString &url, const QString &user, const QString &password);

// The local UID of a device whose first channel streams from url (a
// credential-free URL): "RTSP-" and 16 hexadecimal digits of its hash, so
// the same camera gets the same UID (and recording folder) every time.
QString deviceUid(const QString &url);
// The local UID of a device known by its ONVIF host ("host[:port]") alone.
QString onvifDeviceUid(const QString &onvifHost);

// The streams of a device as typed into the device manager or stored:
// entries separated by white space, one per channel, each "MAIN" or
// "MAIN|SUB". A single entry with "{ch}", "{ch0}" and/or "{stream}" is a
// pattern that gives `channels` channels ({ch}: 1, 2, ...; {ch0}: 0, 1, ...;
// {stream}: "main", and "sub" for the sub stream).
struct Streams
{
    QList<RtspStream> streams;
    QString user;
    QString password;
    bool hasCredentials = false;
};
// False, with *error naming the entry, for no entry, more than MaxStreams
// entries (or a pattern's channels outside 1..MaxStreams), an entry with
// more than two URLs, an invalid URL, or entries whose credentials differ.
bool parseStreams(const QString &text, int channels, Streams *out, QString *error);

// The stored form of streams (entries "MAIN|SUB" on lines of their own),
// which parseStreams reads back.
QString storedText(const QList<RtspStream> &streams);

// Limits of the stored fields.
inline constexpr int MaxStoredText = MaxStreams * (2 * MaxLength + 2);
inline constexpr int MaxHostLength = 262; // "[IPv6]:port" or a DNS name and port

// The transport's stored word ("tcp", "udp") and back (anything else: TCP).
QString transportWord(RtspSource::Transport transport);
RtspSource::Transport transportOf(const QString &word);

// A device's source from its stored fields (the settings' and the account
// service's): the stream list as storedText writes it, the ONVIF host and
// the transport word. A device may be known by its ONVIF host alone (no
// streams; the device names them). False, with *error, when neither is
// given, the list is too long, a pattern or otherwise invalid, or the host
// is too long or holds characters no host has. URLs that held credentials
// lose them; *hadCredentials (may be null) says so.
bool readStored(const QString &streamsText, const QString &onvifHost, const QString &transport,
                RtspSource *out, bool *hadCredentials, QString *error);

} // namespace RtspUrl
