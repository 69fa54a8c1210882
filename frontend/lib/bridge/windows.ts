import { invoke } from "./core";

export function toggle_subtitle_window<T = unknown>(): Promise<T> {
  return invoke("toggle_subtitle_window");
}

export function toggle_floating_ball<T = unknown>(): Promise<T> {
  return invoke("toggle_floating_ball");
}

export function get_floating_ball_state<T = unknown>(): Promise<T> {
  return invoke("get_floating_ball_state");
}
