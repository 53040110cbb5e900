// The output-only ports: the frame-dump and tracking clients. Their threads
// only notice clients coming and going; the data is sent by the frame dump
// and by colour tracking.
#pragma once

void dumpPortThread(void* unused);
void trackPortThread(void* unused);
