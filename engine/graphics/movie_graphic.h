// Graphics that show a movie: storage of the frame size, a frame callback that copies
// each new frame into it, and the advance of the movie at every draw of the graphic.
#pragma once

struct GraphicLoadParams;
struct GraphicRecord;
struct MovieHandleRecord;

int CreateMovieGraphic(GraphicLoadParams* params, int graphic, const char* fileName, int ignored, int movieOption,
                       int loaderThread);
void CopyMovieFrameToGraphic(MovieHandleRecord* movie, int graphic);
// Advances the movie a graphic shows (if any) before a draw. The graphic's record again,
// since the frame copy may have moved it; null when it is gone.
GraphicRecord* AdvanceGraphicMovie(int graphic, GraphicRecord* record);
// The movie a graphic shows, or -1 (also for an invalid graphic).
int GetGraphicMovie(int graphic);
// After a device restore: every movie graphic gets the frame on show again (its texture
// was made anew, and no restore source holds a movie's frame).
int RefreshMovieGraphics();
// Closes the movie of a deleted graphic (-1: none). Called with no graphic lock held:
// the movie's sound deletion takes the sound lock, which comes before the graphic's.
void CloseGraphicMovie(int movie);
