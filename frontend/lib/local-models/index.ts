export * from "./format";
export * from "./useLocalModels";
export { ModelSourceLinks } from "./ModelSourceLinks";
