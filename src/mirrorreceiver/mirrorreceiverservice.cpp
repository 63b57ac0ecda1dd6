#include "mirrorreceiverservice.h"

#include "common.h"
#include "mirror_function_cb.h"
#include "mirror_peer_filter.h"
#include "msr.h"
#include "msr_callbacks.h"
#include "msr_peer.h"
#include "rsakey.h"
#include "tcpserver.h"
#include "QsLog.h"

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const unsigned short kRtspPort = 51040;
const int kMirrorPort = 51030;
const int kMaxClients = 48;
const int kLogLevel = 8;
const unsigned char kHardwareAddress[6] = {0, 0, 0, 0, 0, 0};

// Where this installation's RSA key lives: the setting names the file (relative names are
// in the data folder); made on first use, mode 0600.
QString keyFilePath()
{
    const QString name = readIniValue(QStringLiteral("/other/mirrorKeyFile"), QStringLiteral("mirror_rsa_key.pem"))
                             .toString();
    return QDir(dataFolderPath()).absoluteFilePath(name);
}

// Lines of the key store (a key made, a key file replaced) go to the program's log.
void keyLogSink(void*, int, const char* message)
{
    QLOG_INFO() << message;
}

char* installationKey()
{
    logger_t* logger = logger_init();
    logger_set_level(logger, LOGGER_INFO);
    logger_set_callback(logger, keyLogSink, nullptr);
    char* pem = rsakey_load_or_create_file(keyFilePath().toLocal8Bit().constData(), logger);
    logger_destroy(logger);
    return pem;
}

} // namespace

struct MirrorReceiverService {
    msr_t* msr;
    tag_tcpserver* tcpserver;
    std::mutex mutex;
};

// Every message of the RTSP server, the RTP sessions and the HTTP layer ends here.
static void msr_log_sink(void*, int, const char*) {}

// Bytes of the screen stream keep the sender's mirrored-screen session on 51040 open.
static void mirror_data_arrived(void* msr, const char* peer)
{
    msr_mirror_data_arrived(static_cast<msr_t*>(msr), peer);
}

MirrorReceiverService* MirrorReceiverServiceInit(void* owner, void (*)(void*, char*), MirrorAudioHandler* audio_handler)
{
    mirror_function_cb* table = mirror_function_cb_init(owner, audio_handler);
    auto* service = new MirrorReceiverService{nullptr, nullptr, {}};

    msr_callbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    if (table) {
        callbacks.opaque = table->handler;
        callbacks.video_setup = table->video_setup;
        callbacks.video_close = table->video_close;
        callbacks.video_heart = table->video_heart;
        callbacks.audio_init = table->audio_init;
        callbacks.audio_process = table->audio_process;
        callbacks.audio_destroy = table->audio_destroy;
        callbacks.audio_flush = table->audio_flush;
        callbacks.audio_set_volume = table->audio_set_volume;
        callbacks.audio_set_metadata = table->audio_set_metadata;
        callbacks.audio_set_coverart = table->audio_set_coverart;
    }

    // Anyone on the network could otherwise push pictures into the preview or play sound
    // on this PC: only the receiver this PC is connected to is served.
    msr_peer_set_filter(mirror_peer_is_hub);

    service->tcpserver = tcpserver_create(kMirrorPort, table ? table->video_handler : nullptr);

    char* pem = installationKey();
    service->msr = pem ? msr_init(kMaxClients, &callbacks, pem, nullptr) : nullptr;
    free(pem);
    if (service->msr) {
        msr_set_log_level(service->msr, kLogLevel);
        msr_set_log_callback(service->msr, msr_log_sink, nullptr);
        tcpserver_set_data_hook(service->tcpserver, mirror_data_arrived, service->msr);
        QLOG_DEBUG() << "ZezAvav init success." << kMirrorPort;
    } else {
        QLOG_DEBUG() << "ZezAvav init faliled." << kMirrorPort;
    }
    return service;
}

int MirrorReceiverServiceStart(MirrorReceiverService* service)
{
    if (!service)
        return 0;
    std::lock_guard<std::mutex> lock(service->mutex);
    tcpserver_start(service->tcpserver);
    unsigned short port = kRtspPort;
    const int result = service->msr ? msr_start(service->msr, &port, kHardwareAddress, sizeof(kHardwareAddress)) : -1;
    if (result < 0) {
        QLOG_DEBUG() << "ZezAvav start failed." << kRtspPort;
    } else {
        QLOG_DEBUG() << "ZezAvav start success." << kRtspPort;
    }
    return 0;
}

int MirrorReceiverServiceStop(MirrorReceiverService* service)
{
    if (!service)
        return 0;
    std::lock_guard<std::mutex> lock(service->mutex);
    tcpserver_stop(service->tcpserver);
    if (service->msr)
        msr_stop(service->msr);
    return 0;
}

void MirrorReceiverServiceUnInit(MirrorReceiverService* service)
{
    if (!service)
        return;
    tcpserver_destroy(service->tcpserver);
    delete service;
}

long MirrorReceiverServiceisRunning(MirrorReceiverService*)
{
    return 0;
}
