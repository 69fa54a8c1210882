export * from "./usage";
export * from "./feedback";
