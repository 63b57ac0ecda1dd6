#include "VideoPreview.h"

#include "VideoPreviewImpl.h"
#include "VideoPreviewServer.h"

#include <QVBoxLayout>

VideoPreview::VideoPreview(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), d(new VideoPreviewImpl(this))
{
    VideoPreviewServer::getInstance()->addVideoPreviewImpl(d);
    auto* layout = new QVBoxLayout;
    layout->addWidget(d->rendererWidget(), 0);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);
    connect(d, SIGNAL(VideoLoadingStatus(int)), this, SLOT(SLOT_VideoLoadingStatus(int)));
}

VideoPreview::~VideoPreview()
{
    // Once removed, the decoder thread hands the impl no further picture, so the impl and
    // the renderer (a child of this widget) can go.
    VideoPreviewServer::getInstance()->removeVideoPreviewImpl(d);
    delete d;
}

void VideoPreview::setReady(bool ready)
{
    d->setReady(ready);
}

void VideoPreview::setAudioEnable(bool)
{
}

VideoPreviewImpl* VideoPreview::getD() const
{
    return d;
}

void VideoPreview::SLOT_VideoLoadingStatus(int status)
{
    emit VideoLoadingStatus(status);
}
