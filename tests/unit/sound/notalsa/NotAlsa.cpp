// A library that has the first of ALSA's entry points the player binds and none of the
// others, so that binding fails half-way through.
extern "C" int snd_pcm_open(void**, const char*, int, int) {
  return -1;
}
