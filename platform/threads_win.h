// What the Windows thread service gives the console handler.
#pragma once

// End every worker where it is, taking no lock (the thread that started
// them is stopped and may hold one), and wait a bounded while until they
// are gone.
void stopworkers();
