/* The smallest SDL2 program that shows a 640 x 480 window drawn in software:
 * the window's own surface (no renderer, so no GL stack), redrawn and shown
 * about 60 times a second until the window is closed or the process is told
 * to quit. The start-up benchmark compares the game with it. */
#include <SDL.h>
#include <stdint.h>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    SDL_Log("SDL_Init: %s", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("small", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        640, 480, SDL_WINDOW_SHOWN);
  if (window == NULL) {
    SDL_Log("SDL_CreateWindow: %s", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  /* The picture is made once; every frame copies it to the window's surface
   * and shows it, as a game copies its back buffer. */
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  SDL_Surface* picture =
      surface == NULL ? NULL
                      : SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, surface->format->format);
  if (picture == NULL) {
    SDL_Log("surface: %s", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  for (int y = 0; y < 480; ++y) {
    uint32_t* row = (uint32_t*)((uint8_t*)picture->pixels + y * picture->pitch);
    for (int x = 0; x < 640; ++x) {
      row[x] = SDL_MapRGB(picture->format, (uint8_t)x, (uint8_t)y, (uint8_t)(x ^ y));
    }
  }
  for (int running = 1; running;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) running &= e.type != SDL_QUIT;
    surface = SDL_GetWindowSurface(window);
    if (surface == NULL || SDL_BlitSurface(picture, NULL, surface, NULL) != 0) break;
    SDL_UpdateWindowSurface(window);
    SDL_Delay(16);
  }
  SDL_FreeSurface(picture);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
