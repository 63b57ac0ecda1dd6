#!/usr/bin/env bash
# The program exports the logger's entry points and the mirror stream receiver service
# (with its audio sink) that castview binds to; castview defines none
# of them itself and is found in lib/ beside the program.
set -euo pipefail
build=$1
program=$build/tolvekcast
library=$build/lib/libcastview.so
fail() { echo "FAIL: $*"; exit 1; }

exported=$(nm -D --defined-only "$program" | c++filt)
for symbol in \
  'QsLogging::Logger::instance()' \
  'QsLogging::Logger::loggingLevel() const' \
  'QsLogging::Logger::setLoggingLevel(QsLogging::Level)' \
  'QsLogging::Logger::addDestination(QSharedPointer<QsLogging::Destination>)' \
  'QsLogging::Logger::Helper::Helper(QsLogging::Level)' \
  'QsLogging::Logger::Helper::stream()' \
  'QsLogging::Logger::Helper::~Helper()' \
  'QsLogging::DestinationFactory::MakeDebugOutputDestination()' \
  'LogBudget::LogBudget(char const*, int, int)' \
  'LogBudget::take()' \
  'MirrorReceiverServiceInit(void*, void (*)(void*, char*), MirrorAudioHandler*)' \
  'MirrorReceiverServiceStart(MirrorReceiverService*)' \
  'MirrorReceiverServiceStop(MirrorReceiverService*)' \
  'MirrorReceiverServiceUnInit(MirrorReceiverService*)' \
  'MirrorReceiverServiceisRunning(MirrorReceiverService*)' \
  'MirrorAudio::AudioCallbacks::AudioCallbacks(QObject*)' \
  'MirrorAudio::AudioCallbacks::~AudioCallbacks()'; do
  grep -qF " $symbol" <<<"$exported" || fail "program does not export $symbol"
done

# Listings go through variables: a grep -q that stops early must not fail the pipe.
library_defines=$(nm -D --defined-only "$library" | c++filt)
library_needs=$(nm -D --undefined-only "$library" | c++filt)
if grep -q 'QsLogging::\|LogBudget::' <<<"$library_defines"; then
  fail "castview defines logger symbols of its own"
fi
grep -qF 'QsLogging::Logger::instance()' <<<"$library_needs" \
  || fail "castview does not bind to the program's logger"
grep -qF 'LogBudget::take()' <<<"$library_needs" \
  || fail "castview does not bind to the program's line budgets"
# The receiver service and its audio sink: castview calls them, the program defines them.
for symbol in 'MirrorReceiverServiceInit(' 'MirrorReceiverServiceStart(' \
  'MirrorAudio::AudioCallbacks::AudioCallbacks(QObject*)' 'MirrorAudio::AudioCallbacks::~AudioCallbacks()'; do
  grep -qF "$symbol" <<<"$library_needs" || fail "castview does not bind to $symbol"
  grep -qF "$symbol" <<<"$exported" || fail "program does not export $symbol"
  if grep -qF "$symbol" <<<"$library_defines"; then fail "castview defines $symbol itself"; fi
done

resolved=$(ldd "$program" | awk '$1 == "libcastview.so" { print $3 }')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$library")" ] || fail "libcastview.so resolved to '$resolved'"
dynamic=$(readelf -d "$program")
grep -qF '[$ORIGIN/lib]' <<<"$dynamic" || fail "program has no \$ORIGIN/lib run path"
echo "exports ok"
