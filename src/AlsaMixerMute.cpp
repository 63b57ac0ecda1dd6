/*
 * Silences playback by setting both front volumes to 0, never by touching the mixer's own playback
 * switch; playbackSwitch is only this class's record of it. muteOutput() opens the mixer afresh,
 * keeps it open and saves the volumes. unmuteOutput() and setVolume() work through that open
 * element, and the destructor closes it.
 */
#include "AlsaMixerMute.h"

#include <alsa/asoundlib.h>

#include <cstdio>

AlsaMixerMute::AlsaMixerMute()
    // Switch "on" until muteOutput() reads the real one: unmuting without a mute first
    // leaves the mixer alone.
    : playbackSwitch(1)
    , savedVolume0(0)
    , savedVolume1(0)
    , mixer(nullptr)
    , element(nullptr)
{
}

AlsaMixerMute::~AlsaMixerMute()
{
    closeMixer();
}

void AlsaMixerMute::closeMixer()
{
    if (mixer)
        snd_mixer_close(mixer);
    mixer = nullptr;
    // The element belongs to the mixer handle, so it must not outlive the close.
    element = nullptr;
}

void AlsaMixerMute::muteOutput()
{
    closeMixer();
    if (snd_mixer_open(&mixer, 0) < 0) {
        mixer = nullptr;
        return;
    }
    if (snd_mixer_attach(mixer, "default") < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0
        || snd_mixer_load(mixer) < 0) {
        closeMixer();
        return;
    }
    element = snd_mixer_first_elem(mixer);
    if (!element)
        return;
    // Comes before the reads, so the saved volumes and later writes share one scale.
    snd_mixer_selem_set_playback_volume_range(element, 0, 100);
    int value = 0;
    snd_mixer_selem_get_playback_switch(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
    playbackSwitch = value;
    printf("------ current playback switch status is %d\n", playbackSwitch);
    snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &savedVolume0);
    snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT, &savedVolume1);
    if (playbackSwitch == 1) {
        setVolume(0);
        playbackSwitch = 0;
        printf("Set mute success!");
    }
}

void AlsaMixerMute::unmuteOutput()
{
    // Also goes on when the switch was found off, since setVolume() may have changed the volumes
    // meanwhile.
    if (playbackSwitch != 0)
        return;
    if (element) {
        snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, savedVolume0);
        snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT, savedVolume1);
    }
    playbackSwitch = 1;
    printf("Set unmute success!");
}

void AlsaMixerMute::setVolume(long volume)
{
    if (!element)
        return;
    snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, volume);
    snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT, volume);
}
