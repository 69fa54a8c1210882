// The command and event bridge: the only way the main window's pages reach the native side.
export * from "./account";
export * from "./audio";
export * from "./history";
export * from "./models";
export * from "./recording";
export * from "./remote";
export * from "./settings";
export * from "./speech";
export * from "./summary";
export * from "./translation";
export * from "./windows";
export * from "./events";
export * from "./shell";
export * from "./updater";
export { hasShell, messageKeyOf, messagesWaiting, type EventRecord, type NativeMessageKey, type Unlisten } from "./core";
export type * from "./types";
