export * from "./usage";
export * from "./feedback";
export * from "./read-error";
