#ifndef ALSAMIXERMUTE_H
#define ALSAMIXERMUTE_H

struct _snd_mixer;
struct _snd_mixer_elem;

// Turns the playback of the default ALSA mixer's first simple element down and back up,
// for the capture classes that record what this PC plays (PulseAudioRecorder,
// AlsaPcmCapture). Volumes are on a 0..100 scale. Used on one thread at a time.
class AlsaMixerMute
{
public:
    AlsaMixerMute();
    ~AlsaMixerMute();

    // Saves the volumes of channels 0 and 1 and, when the playback switch is on, sets
    // both to 0 and the switch off.
    void muteOutput();
    // After muteOutput() turned the switch off: puts the saved volumes back.
    void unmuteOutput();
    // Sets channels 0 and 1 to volume when an element was found.
    void setVolume(long volume);

private:
    void closeMixer();

    int playbackSwitch;
    long savedVolume0;
    long savedVolume1;
    _snd_mixer* mixer;
    _snd_mixer_elem* element;
};

#endif // ALSAMIXERMUTE_H
