#include "testaudiooutput.h"

#include <QFile>

namespace {

const QString AlsaConfig = QStringLiteral(R"(pcm.vexto_sink { type null }
pcm.%1 {
    type file
    slave.pcm "vexto_sink"
    file "%2"
    format "raw"
    hint { show on; description "Vexto test output" }
}
)");

} // namespace

QString TestAudioOutput::install(const QString &folder)
{
    const QString played = folder + QStringLiteral("/played.raw");
    const QString config = folder + QStringLiteral("/asound.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(AlsaConfig.arg(DeviceName, played).toUtf8());
    file.close();
    qputenv("ALSA_CONFIG_PATH", config.toUtf8());
    // A sound server of the machine would add its own devices and default.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + folder + QStringLiteral("/no-pulse")).toUtf8());
    return played;
}
